// The stored record of a client's handle on an asset.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "db/models/json_error.h"
#include "db/models/uuid.h"

namespace qx::ostrel::db::models {

struct Reference {
  static constexpr std::string_view kTypePath = "ostrel::db::models::reference::Reference";

  Uuid key{};                  // chosen by the client
  Uuid asset_uuid{};           // the key of the asset it points at
  Uuid transformation_uuid{};  // nil when the reference has no transformation

  friend bool operator==(const Reference&, const Reference&) = default;
};

// The compact JSON value of the record. Never fails; the result type is that
// of the other records.
[[nodiscard]] std::expected<std::string, JsonError> to_json(const Reference& reference);
[[nodiscard]] std::expected<Reference, JsonError> reference_from_json(std::string_view json);

// "Reference { key: K, asset_uuid: A, transformation_uuid: T }".
[[nodiscard]] std::string debug_text(const Reference& reference);

}  // namespace qx::ostrel::db::models
