#include "messages/render_values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace qx::messages::detail {
namespace {

// Decodes one UTF-8 sequence at `text[i]`; 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view text, std::size_t i, char32_t& code_point) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  if (byte < 0x80) {
    code_point = byte;
    return 1;
  }
  if (byte >= 0xc2 && byte <= 0xdf)
    length = 2, code_point = byte & 0x1f;
  else if (byte >= 0xe0 && byte <= 0xef)
    length = 3, code_point = byte & 0x0f;
  else if (byte >= 0xf0 && byte <= 0xf4)
    length = 4, code_point = byte & 0x07;
  else
    return 0;
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return 0;
    code_point = (code_point << 6) | (next & 0x3f);
  }
  const bool overlong =
      (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
  const bool surrogate = code_point >= 0xd800 && code_point <= 0xdfff;
  if (overlong || surrogate || code_point > 0x10ffff) return 0;
  return length;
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
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = sequence_length(text, i, code_point);
    if (length == 0) {
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (code_point) {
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
        if (code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code_point));
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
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
