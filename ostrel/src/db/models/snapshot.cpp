/*
 * Maps a Snapshot to and from its stored JSON, and builds new snapshots stamped with the current
 * time. kFields fixes the member order for both directions: to_json writes in that order and
 * snapshot_from_json reads the reader's values by the same positions. kStateNames is both the list
 * of names the state field accepts and the table behind snapshot_state_name, so its order follows
 * the numeric values of SnapshotState.
 */
#include "db/models/snapshot.h"

#include <array>

#include "db/models/field_values.h"
#include "db/models/json_reader.h"
#include "db/models/json_writer.h"

namespace qx::ostrel::db::models {
namespace {

// The index is the SnapshotState value: Scheduled 0, Finished 1, Failed 2.
constexpr std::array<std::string_view, 3> kStateNames = {"Scheduled", "Finished", "Failed"};

// width, height and url are marked optional, so an absent value reads as monostate instead of
// failing.
constexpr std::array<FieldSpec, 9> kFields = {{
    {"key", FieldType::Uuid},
    {"width", FieldType::I32, true},
    {"height", FieldType::I32, true},
    {"url", FieldType::Text, true},
    {"state", FieldType::Variant, false, kStateNames},
    {"num_tries", FieldType::U8},
    {"date_created", FieldType::U64},
    {"date_modified", FieldType::U64},
    {"date_last_accessed", FieldType::U64},
}};

constexpr RecordSpec kSpec = {"struct Snapshot", "struct Snapshot with 9 elements", kFields};

}  // namespace

std::string_view snapshot_state_name(SnapshotState state) {
  // at() throws std::out_of_range for a value outside the three names.
  return kStateNames.at(static_cast<std::size_t>(state));
}

std::expected<Snapshot, TimestampError> Snapshot::duplicate(const Snapshot& source,
                                                            const Uuid& key) {
  // One clock reading feeds all three dates, so they are equal; if the clock fails, no copy is
  // made.
  const auto now = current_timestamp();
  if (!now) return std::unexpected(now.error());
  Snapshot copy = source;
  copy.key = key;
  copy.date_created = copy.date_modified = copy.date_last_accessed = *now;
  return copy;
}

std::expected<Snapshot, TimestampError> Snapshot::scheduled(const Uuid& key) {
  // A default Snapshot supplies Scheduled, zero tries and no size or url.
  return duplicate(Snapshot{}, key);
}

std::expected<std::string, JsonError> to_json(const Snapshot& snapshot) {
  JsonObjectWriter writer;
  writer.add_uuid("key", snapshot.key);
  writer.add_signed("width", snapshot.width);
  writer.add_signed("height", snapshot.height);
  writer.add_text("url", snapshot.url);
  writer.add_variant("state", snapshot_state_name(snapshot.state));
  writer.add_unsigned("num_tries", snapshot.num_tries);
  writer.add_unsigned("date_created", snapshot.date_created);
  writer.add_unsigned("date_modified", snapshot.date_modified);
  writer.add_unsigned("date_last_accessed", snapshot.date_last_accessed);
  return std::move(writer).finish();
}

std::expected<Snapshot, JsonError> snapshot_from_json(std::string_view json) {
  auto values = read_record(json, kSpec);
  if (!values) return std::unexpected(std::move(values.error()));
  auto& v = *values;
  using fields::optional;
  using fields::required;
  Snapshot snapshot;
  snapshot.key = required<Uuid>(v[0]);
  // The reader delivers I32 fields as int64 already within int32 range.
  snapshot.width = optional<std::int32_t, std::int64_t>(v[1]);
  snapshot.height = optional<std::int32_t, std::int64_t>(v[2]);
  snapshot.url = optional<std::string>(v[3]);
  snapshot.state = fields::variant<SnapshotState>(v[4]);
  // The reader delivers U8 fields as uint64 already within 0 to 255.
  snapshot.num_tries = required<std::uint8_t, std::uint64_t>(v[5]);
  snapshot.date_created = required<std::uint64_t>(v[6]);
  snapshot.date_modified = required<std::uint64_t>(v[7]);
  snapshot.date_last_accessed = required<std::uint64_t>(v[8]);
  return snapshot;
}

}  // namespace qx::ostrel::db::models
