/*
 * Maps a Reference to and from its stored JSON through the shared writer and reader. kFields lists
 * the three UUID members in the order to_json writes them and the list form must follow.
 * reference_from_json reads the values back by those positions.
 */
#include "db/models/reference.h"

#include <fmt/core.h>

#include <array>

#include "db/models/field_values.h"
#include "db/models/json_reader.h"
#include "db/models/json_writer.h"

namespace qx::ostrel::db::models {
namespace {

constexpr std::array<FieldSpec, 3> kFields = {{
    {"key", FieldType::Uuid},
    {"asset_uuid", FieldType::Uuid},
    {"transformation_uuid", FieldType::Uuid},
}};

constexpr RecordSpec kSpec = {"struct Reference", "struct Reference with 3 elements", kFields};

}  // namespace

std::expected<std::string, JsonError> to_json(const Reference& reference) {
  JsonObjectWriter writer;
  writer.add_uuid("key", reference.key);
  writer.add_uuid("asset_uuid", reference.asset_uuid);
  writer.add_uuid("transformation_uuid", reference.transformation_uuid);
  return std::move(writer).finish();
}

std::expected<Reference, JsonError> reference_from_json(std::string_view json) {
  auto values = read_record(json, kSpec);
  if (!values) return std::unexpected(std::move(values.error()));
  // read_record yields one value per field in kFields order, so indices 0, 1 and 2 are key,
  // asset_uuid and transformation_uuid.
  auto& v = *values;
  return Reference{.key = fields::required<Uuid>(v[0]),
                   .asset_uuid = fields::required<Uuid>(v[1]),
                   .transformation_uuid = fields::required<Uuid>(v[2])};
}

// Doubled braces are fmt's escape for literal braces.
std::string debug_text(const Reference& reference) {
  return fmt::format("Reference {{ key: {}, asset_uuid: {}, transformation_uuid: {} }}",
                     reference.key.to_string(), reference.asset_uuid.to_string(),
                     reference.transformation_uuid.to_string());
}

}  // namespace qx::ostrel::db::models
