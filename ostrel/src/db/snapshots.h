// The snapshot bookkeeping shared by the database actor's handlers: finding
// the snapshots of an asset's references, and storing a render result.
// Runs on the database actor's thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/gateway.h"
#include "db/index.h"

namespace qx::ostrel::db {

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
