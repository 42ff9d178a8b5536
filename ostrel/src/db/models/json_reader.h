// The strict reader of stored records. A record is read against a table of its
// fields; the reader stops at the first fault and names it with its line and
// column. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/models/json_error.h"
#include "db/models/uuid.h"

namespace qx::ostrel::db::models {

enum class FieldType { Uuid, Path, Text, U8, U32, U64, I32, F32, Bool, Variant };

struct FieldSpec {
  std::string_view name;
  FieldType type;
  bool optional = false;
  // Variant only: the value names, in numeric order.
  std::span<const std::string_view> variants = {};
};

struct RecordSpec {
  std::string_view expected;       // "struct Asset"
  std::string_view list_expected;  // "struct Asset with 17 elements"
  std::span<const FieldSpec> fields;
};

// The position of a value in a variant's list of names.
struct VariantIndex {
  std::size_t index = 0;
  friend bool operator==(const VariantIndex&, const VariantIndex&) = default;
};

// One field as read: monostate for an absent optional; Uuid; std::string for
// Path and Text; uint64 for U8/U32/U64 (within range); int64 for I32 (within
// range); float; bool; VariantIndex.
using FieldValue = std::variant<std::monostate, Uuid, std::string, std::uint64_t, std::int64_t,
                                float, bool, VariantIndex>;

// Reads one record in member form (a JSON object) or list form (a JSON array
// of every field in order). On success the result holds one value per field of
// `spec`, in field order.
[[nodiscard]] std::expected<std::vector<FieldValue>, JsonError> read_record(std::string_view json,
                                                                            const RecordSpec& spec);

}  // namespace qx::ostrel::db::models
