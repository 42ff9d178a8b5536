// The compact JSON writer of stored records: one object, members in the order
// they are added, no whitespace. Thread-compatible; one writer per record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/json_error.h"
#include "db/models/uuid.h"

namespace qx::ostrel::db::models {

// Members are written as they are added; an absent optional is written as null.
// Adding never fails by itself: a text that is not valid UTF-8 is remembered
// and finish() reports it, so that no value is stored that could not be read.
class JsonObjectWriter {
 public:
  JsonObjectWriter();

  void add_uuid(std::string_view name, const Uuid& value);
  void add_path(std::string_view name, const std::filesystem::path& value);
  void add_text(std::string_view name, const std::optional<std::string>& value);
  void add_unsigned(std::string_view name, std::optional<std::uint64_t> value);
  void add_signed(std::string_view name, std::optional<std::int64_t> value);
  // Not-a-number and infinities are written as null.
  void add_float(std::string_view name, std::optional<float> value);
  void add_bool(std::string_view name, std::optional<bool> value);
  // An enumeration value, written as the string of its name.
  void add_variant(std::string_view name, std::optional<std::string_view> value_name);

  // The finished text, or the first error met while adding.
  [[nodiscard]] std::expected<std::string, JsonError> finish() &&;

 private:
  void begin_member(std::string_view name);
  void append_string(std::string_view text);

  std::string out_;
  std::optional<JsonError> error_;
};

// The shortest decimal text that reads back as the same single-precision value:
// plain notation for magnitudes in [1e-6, 1e13) with ".0" on whole values,
// exponent notation ("1e-7", "1.5e20") outside. REQUIRES: `value` is finite.
[[nodiscard]] std::string format_float(float value);

}  // namespace qx::ostrel::db::models
