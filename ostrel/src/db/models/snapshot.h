// The stored thumbnail render state of one reference.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db/models/json_error.h"
#include "db/models/timestamp.h"
#include "db/models/uuid.h"

namespace qx::ostrel::db::models {

enum class SnapshotState : std::uint8_t {
  Scheduled = 0,  // not rendered yet
  Finished = 1,   // rendered; url normally set
  Failed = 2,     // the last render failed
};

[[nodiscard]] std::string_view snapshot_state_name(SnapshotState state);

struct Snapshot {
  static constexpr std::string_view kTypePath = "ostrel::db::models::snapshot::Snapshot";

  Uuid key{};  // the key of the reference this snapshot belongs to
  std::optional<std::int32_t> width{};
  std::optional<std::int32_t> height{};
  std::optional<std::string> url{};  // the rendered thumbnail file
  SnapshotState state = SnapshotState::Scheduled;
  std::uint8_t num_tries = 0;  // failed renders
  std::uint64_t date_created = 0;
  std::uint64_t date_modified = 0;
  std::uint64_t date_last_accessed = 0;

  // A copy of `source` under `key`: url, size, state and tries carried over,
  // the three dates set to one reading of the clock. Fails when the clock
  // reads before the epoch.
  [[nodiscard]] static std::expected<Snapshot, TimestampError> duplicate(const Snapshot& source,
                                                                         const Uuid& key);
  // The snapshot of a reference not rendered yet: Scheduled, no tries, no
  // thumbnail, the three dates set to one reading of the clock.
  [[nodiscard]] static std::expected<Snapshot, TimestampError> scheduled(const Uuid& key);

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// The compact JSON value of the record. Fails only when the url is not valid UTF-8.
[[nodiscard]] std::expected<std::string, JsonError> to_json(const Snapshot& snapshot);
[[nodiscard]] std::expected<Snapshot, JsonError> snapshot_from_json(std::string_view json);

}  // namespace qx::ostrel::db::models
