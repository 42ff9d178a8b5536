#include "messages/render_values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/utf8.h"

namespace qx::messages::detail {
namespace {

// Escapes a run of valid UTF-8. Besides the ASCII controls, only the C1
// controls (U+0080..U+009F, encoded as C2 80..C2 9F) need escaping.
void append_escaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // The run is valid, so a C2 lead always has its continuation byte.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
          out += text[i];
        }
    }
  }
}

// Places the point into shortest scientific digits ("1.5e-05" -> "0.000015",
// "1e+15" -> "1000000000000000.0"), keeping at least one digit after it.
void append_plain(std::string& out, std::string_view scientific) {
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                  scientific.data() + scientific.size(), exponent);
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    out += ".0";
    return;
  }
  out.append(digits, 0, whole);
  out += '.';
  out.append(digits, whole);
}

// "1.5e-05" -> "1.5e-5", "2e+20" -> "2e20".
void append_exponent(std::string& out, std::string_view scientific) {
  const auto e = scientific.find('e');
  out += scientific.substr(0, e + 1);
  std::string_view power = scientific.substr(e + 1);
  if (power.front() == '-') {
    out += '-';
    power.remove_prefix(1);
  } else if (power.front() == '+') {
    power.remove_prefix(1);
  }
  while (power.size() > 1 && power.front() == '0') power.remove_prefix(1);
  out += power;
}

template <class T>
void append_number(std::string& out, T value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest digits that read back as the same value of type T.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const T magnitude = std::fabs(value);
  // Thresholds in the value's own precision, so that 0.0001f stays plain.
  if (magnitude >= static_cast<T>(1e16) || (magnitude != 0 && magnitude < static_cast<T>(1e-4))) {
    append_exponent(out, scientific);
  } else {
    append_plain(out, scientific);
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (;;) {
    const auto fault = platform::find_utf8_error(text);
    const std::size_t valid = fault ? fault->valid_up_to : text.size();
    append_escaped(out, text.substr(0, valid));
    if (!fault) break;
    // One byte at a time, so that the valid text after a bad byte is kept.
    out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[valid]));
    text.remove_prefix(valid + 1);
  }
  out += '"';
}

void append_float(std::string& out, float value) {
  append_number(out, value);
}

void append_double(std::string& out, double value) {
  append_number(out, value);
}

}  // namespace qx::messages::detail
