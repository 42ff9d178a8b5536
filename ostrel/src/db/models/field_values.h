// Helpers that turn the values of read_record() into record fields.
// REQUIRES (all): the value was read against a FieldSpec of the matching type,
// so its alternative and range are already checked.
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "db/models/json_reader.h"

namespace qx::ostrel::db::models::fields {

template <typename Target, typename Stored = Target>
[[nodiscard]] Target required(FieldValue& value) {
  return static_cast<Target>(std::get<Stored>(std::move(value)));
}

template <typename Target, typename Stored = Target>
[[nodiscard]] std::optional<Target> optional(FieldValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return static_cast<Target>(std::get<Stored>(std::move(value)));
}

template <typename Enum>
[[nodiscard]] Enum variant(FieldValue& value) {
  return static_cast<Enum>(std::get<VariantIndex>(value).index);
}

template <typename Enum>
[[nodiscard]] std::optional<Enum> optional_variant(FieldValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  return variant<Enum>(value);
}

}  // namespace qx::ostrel::db::models::fields
