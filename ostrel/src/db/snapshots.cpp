/*
 * Implements the snapshot bookkeeping: finding the snapshots of an asset's references through the
 * record index, completing them with new Scheduled ones, finding the renders an earlier run left
 * undone, and storing a render's result. snapshots_of reads the records and hands them to
 * get_or_create_snapshots, and interrupted_renders asks render_due, which asks retry_due, about
 * each candidate asset. mark_failed and mark_finished each gather their writes into one WriteBatch
 * and commit it once, so an early return stores nothing, though the snapshots passed in may
 * already have been changed in memory.
 */
#include "db/snapshots.h"

#include <algorithm>
#include <set>

#include "db/dates.h"

namespace qx::ostrel::db {

using models::Snapshot;
using models::SnapshotState;

namespace {

// Whether the snapshots of `asset`'s references with the nil transformation,
// as stored now, call for a render: one of them Scheduled, or retry_due().
// Snapshots that do not read are left out.
std::expected<bool, DbError> render_due(Gateway& gateway, const RecordIndex& index,
                                        const models::Uuid& asset) {
  // The keys of the references are also the keys of their snapshots, so they are fetched directly.
  auto keys = index.references_of(gateway, asset, models::Uuid::nil());
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::vector<Snapshot> snapshots;
  for (const models::Uuid& key : *keys) {
    // One by one, so that a snapshot that does not read costs only itself.
    auto fetched = gateway.get<Snapshot>(key);
    // A failed read and a missing record are both skipped here rather than returned, so only the
    // references lookup can fail this function.
    if (!fetched || !*fetched) continue;
    Snapshot& snapshot = **fetched;
    // The first Scheduled snapshot settles the answer, and the rest are not read.
    if (snapshot.state == SnapshotState::Scheduled) return true;
    snapshots.push_back(std::move(snapshot));
  }
  // Reached only when none is Scheduled, with every snapshot that was read.
  return retry_due(snapshots);
}

}  // namespace

// The tries checked are the largest over all the snapshots, not only the failed ones. Example: one
// Failed with 2 tries beside a Finished one with 4 gives 4 > 3, so no retry. An empty span gives
// false.
bool retry_due(std::span<const Snapshot> snapshots) {
  std::uint8_t most_tries = 0;
  bool any_failed = false;
  for (const Snapshot& snapshot : snapshots) {
    most_tries = std::max(most_tries, snapshot.num_tries);
    any_failed = any_failed || snapshot.state == SnapshotState::Failed;
  }
  return any_failed && most_tries <= kMaxRetriedTries;
}

std::expected<std::vector<Snapshot>, DbError> snapshots_of(
    Gateway& gateway, const RecordIndex& index, const models::Uuid& asset,
    const std::optional<models::Uuid>& transformation) {
  // A snapshot has the key of its reference.
  auto keys = index.references_of(gateway, asset, transformation.value_or(models::Uuid::nil()));
  // An error from the index or from the batch read is passed on unchanged, and nothing is created.
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto fetched = gateway.get_many(*keys);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return get_or_create_snapshots(gateway, *keys, std::move(*fetched));
}

// `fetched` must have at least keys.size() entries, matched to `keys` by position. Any error drops
// the snapshots built so far and returns that error.
std::expected<std::vector<Snapshot>, DbError> get_or_create_snapshots(
    Gateway& gateway, std::span<const models::Uuid> keys,
    std::vector<std::optional<Snapshot>> fetched) {
  std::vector<Snapshot> snapshots;
  snapshots.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!fetched[i]) {
      auto created = Snapshot::scheduled(keys[i]);
      // A failure to build the new snapshot is converted into a DbError.
      if (!created) return std::unexpected(DbError::from(created.error()));
      fetched[i] = std::move(*created);
    }
    if (auto refreshed = refresh_access(gateway, *fetched[i]); !refreshed) {
      return std::unexpected(std::move(refreshed.error()));
    }
    snapshots.push_back(std::move(*fetched[i]));
  }
  return snapshots;
}

std::expected<std::vector<models::Asset>, DbError> interrupted_renders(Gateway& gateway,
                                                                       const RecordIndex& index) {
  // The set also merges duplicates, so several unsettled snapshots of one asset make a single
  // candidate.
  std::set<models::Uuid> candidates;  // in store order
  for (const auto& unsettled : index.unsettled_at_open()) {
    // A snapshot whose tries are used up (more than 3) no longer counts as interrupted.
    if (unsettled.state == SnapshotState::Failed && unsettled.num_tries > kMaxRetriedTries)
      continue;
    // A snapshot has the key of its reference.
    const auto reference = gateway.lookup<models::Reference>(unsettled.key);
    // A reference that fails to read or is missing is skipped. Only the nil transformation is
    // resumed.
    if (reference && *reference && (*reference)->transformation_uuid == models::Uuid::nil()) {
      candidates.insert((*reference)->asset_uuid);
    }
  }
  std::vector<models::Asset> assets;
  for (const models::Uuid& key : candidates) {
    // Only a failed references lookup comes back as an error here, and it ends the whole call.
    auto due = render_due(gateway, index, key);
    if (!due) return std::unexpected(std::move(due.error()));
    if (!*due) continue;
    auto asset = gateway.lookup<models::Asset>(key);
    // An asset that fails to read or is missing is left out.
    if (asset && *asset) assets.push_back(std::move(**asset));
  }
  return assets;
}

std::expected<void, DbError> mark_failed(Gateway& gateway, std::vector<Snapshot>& snapshots) {
  WriteBatch batch;
  for (Snapshot& snapshot : snapshots) {
    // The time is read for each snapshot, and an error from it returns before anything is
    // committed.
    const auto modified = now();
    if (!modified) return std::unexpected(modified.error());
    snapshot.state = SnapshotState::Failed;
    // Saturates rather than wrapping to zero, which would restart the retries.
    if (snapshot.num_tries < UINT8_MAX) ++snapshot.num_tries;
    snapshot.date_modified = *modified;
    if (auto added = Gateway::put_in_batch(batch, snapshot); !added) return added;
  }
  return gateway.commit(batch);
}

std::expected<void, DbError> mark_finished(Gateway& gateway, std::vector<Snapshot>& snapshots,
                                           const std::string& url, models::Asset* asset) {
  WriteBatch batch;
  // The asset goes into the batch first, so it is written together with its snapshots.
  if (asset != nullptr) {
    const auto modified = now();
    if (!modified) return std::unexpected(modified.error());
    asset->date_modified = *modified;
    if (auto added = Gateway::put_in_batch(batch, *asset); !added) return added;
  }
  for (Snapshot& snapshot : snapshots) {
    const auto modified = now();
    if (!modified) return std::unexpected(modified.error());
    snapshot.state = SnapshotState::Finished;
    // Any earlier url is overwritten with this render's url.
    snapshot.url = url;
    snapshot.date_modified = *modified;
    if (auto added = Gateway::put_in_batch(batch, snapshot); !added) return added;
  }
  return gateway.commit(batch);
}

}  // namespace qx::ostrel::db
