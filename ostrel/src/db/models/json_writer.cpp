/*
 * Builds the compact JSON text of one record: a JsonObjectWriter appends each member straight into
 * one string that starts as "{", and finish() closes it or returns the first UTF-8 error recorded
 * along the way. Every string goes through one escaping routine. Floats go through format_float,
 * which takes the shortest scientific form from to_chars and lays its digits out again in plain or
 * exponent notation.
 */
#include "db/models/json_writer.h"

#include <fmt/core.h>

#include <cassert>
#include <charconv>
#include <cmath>

#include "platform/utf8.h"

namespace qx::ostrel::db::models {

std::string format_float(float value) {
  assert(std::isfinite(value));
  // The scientific form of to_chars already has the fewest round-trip digits:
  // take its digits and exponent and lay them out again.
  char buffer[32];
  // Scientific form has one digit before the point, so the digit string and the exponent are
  // enough to place the point; e.g. 1.5f gives "1.5e+00", digits "15", exponent 0.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, result.ptr);
  const std::size_t e_at = text.find('e');
  std::string_view mantissa = text.substr(0, e_at);
  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e_at + 1);
  // from_chars takes no leading '+', so it is skipped; "e-07" reads as -7.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  const int count = static_cast<int>(digits.size());
  // Outside the plain range, e.g. 1e-7f: digits "1", exponent -7, so "1e-7"; std::to_string writes
  // no plus sign and no leading zeros.
  if (exponent < -6 || exponent > 12) {
    out += digits.substr(0, 1);
    if (count > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exponent);
  }
  // The point falls at or after the last digit, so zeros pad the end; e.g. 100.0f gives digits
  // "1", exponent 2, so "100.0".
  if (exponent >= count - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (count - 1)), '0');
    return out + ".0";
  }
  // The point falls inside the digits; e.g. 1.5f gives point 1, so "1.5".
  if (exponent >= 0) {
    const auto point = static_cast<std::size_t>(exponent + 1);
    return out + digits.substr(0, point) + "." + digits.substr(point);
  }
  // A negative exponent puts -exponent-1 zeros after "0."; e.g. 0.00125f gives digits "125",
  // exponent -3, so "0.00125".
  out += "0.";
  out.append(static_cast<std::size_t>(-exponent - 1), '0');
  return out + digits;
}

JsonObjectWriter::JsonObjectWriter() : out_("{") {}

void JsonObjectWriter::begin_member(std::string_view name) {
  // Anything after the opening brace means a member is already written, so a comma goes before
  // this one.
  if (out_.size() > 1) out_.push_back(',');
  append_string(name);
  out_.push_back(':');
}

void JsonObjectWriter::append_string(std::string_view text) {
  out_.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out_.push_back(c);
        }
    }
  }
  out_.push_back('"');
}

void JsonObjectWriter::add_uuid(std::string_view name, const Uuid& value) {
  begin_member(name);
  append_string(value.to_string());
}

void JsonObjectWriter::add_path(std::string_view name, const std::filesystem::path& value) {
  begin_member(name);
  // Only the first error is kept, and the value is still appended; finish() then drops the whole
  // text.
  if (!platform::is_valid_utf8(value.native()) && !error_) {
    error_ = JsonError{.message = "path contains invalid UTF-8 characters"};
  }
  append_string(value.native());
}

void JsonObjectWriter::add_text(std::string_view name, const std::optional<std::string>& value) {
  begin_member(name);
  // An absent text is written as null and gets no UTF-8 check.
  if (!value) {
    out_ += "null";
    return;
  }
  if (!platform::is_valid_utf8(*value) && !error_) {
    error_ = JsonError{.message = fmt::format("text of {} is not valid UTF-8", name)};
  }
  append_string(*value);
}

void JsonObjectWriter::add_unsigned(std::string_view name, std::optional<std::uint64_t> value) {
  begin_member(name);
  out_ += value ? std::to_string(*value) : "null";
}

void JsonObjectWriter::add_signed(std::string_view name, std::optional<std::int64_t> value) {
  begin_member(name);
  out_ += value ? std::to_string(*value) : "null";
}

void JsonObjectWriter::add_float(std::string_view name, std::optional<float> value) {
  begin_member(name);
  // Non-finite values become null here, which also keeps format_float's precondition.
  out_ += value && std::isfinite(*value) ? format_float(*value) : "null";
}

void JsonObjectWriter::add_bool(std::string_view name, std::optional<bool> value) {
  begin_member(name);
  out_ += !value ? "null" : *value ? "true" : "false";
}

void JsonObjectWriter::add_variant(std::string_view name,
                                   std::optional<std::string_view> value_name) {
  begin_member(name);
  if (value_name) {
    append_string(*value_name);
  } else {
    out_ += "null";
  }
}

// Rvalue-qualified so the text can be moved out, which leaves the writer spent; the closing brace
// is added only on success.
std::expected<std::string, JsonError> JsonObjectWriter::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  out_.push_back('}');
  return std::move(out_);
}

}  // namespace qx::ostrel::db::models
