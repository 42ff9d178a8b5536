// The snapshot bookkeeping shared by the database actor's handlers: finding
// the snapshots of an asset's references, and storing a render result.
// Runs on the database actor's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/gateway.h"
#include "db/index.h"

namespace qx::ostrel::db {

// A failed render is tried again while the largest raised count of its
// snapshots is at most this: four renders in all.
inline constexpr std::uint8_t kMaxRetriedTries = 3;

// Whether the snapshots of one asset's references call for another render
// after a failed one: one of them Failed and none has used up its tries.
[[nodiscard]] bool retry_due(std::span<const models::Snapshot> snapshots);

// One snapshot per reference of `asset` with `transformation` (nil when none),
// in reference key order, the references found through `index`; see
// get_or_create_snapshots().
[[nodiscard]] std::expected<std::vector<models::Snapshot>, DbError> snapshots_of(
    Gateway& gateway, const RecordIndex& index, const models::Uuid& asset,
    const std::optional<models::Uuid>& transformation);

// Completes `fetched` (position by position the snapshot of `keys`, or none)
// with new Scheduled snapshots, and rewrites every one with a fresh
// date_last_accessed. Those single writes never fail the call.
[[nodiscard]] std::expected<std::vector<models::Snapshot>, DbError> get_or_create_snapshots(
    Gateway& gateway, std::span<const models::Uuid> keys,
    std::vector<std::optional<models::Snapshot>> fetched);

// The assets whose render for the default transformation (nil) an earlier run
// left undone: among the snapshots that `index` found unsettled when the store
// was opened, those of references with that transformation whose asset, as
// stored now, has one of them Scheduled, or retry_due(). In key order. Reads
// only. A record that does not read (a snapshot, reference or asset) leaves
// its reference or asset out rather than failing the call, so that one
// damaged record holds up no other render; a failed lookup of an asset's
// references is the answer.
[[nodiscard]] std::expected<std::vector<models::Asset>, DbError> interrupted_renders(
    Gateway& gateway, const RecordIndex& index);

// Marks every snapshot Failed (one more try, url kept) and stores them in one batch.
[[nodiscard]] std::expected<void, DbError> mark_failed(Gateway& gateway,
                                                       std::vector<models::Snapshot>& snapshots);

// Marks every snapshot Finished with `url` and stores them, after `asset` when
// one is given (with a fresh date_modified), in one batch.
[[nodiscard]] std::expected<void, DbError> mark_finished(Gateway& gateway,
                                                         std::vector<models::Snapshot>& snapshots,
                                                         const std::string& url,
                                                         models::Asset* asset);

}  // namespace qx::ostrel::db
