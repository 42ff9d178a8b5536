#include "db/snapshots.h"

#include "db/dates.h"

namespace qx::ostrel::db {

using models::Snapshot;
using models::SnapshotState;

std::expected<std::vector<Snapshot>, DbError> snapshots_of(
    Gateway& gateway, const RecordIndex& index, const models::Uuid& asset,
    const std::optional<models::Uuid>& transformation) {
  // A snapshot has the key of its reference.
  auto keys = index.references_of(gateway, asset, transformation.value_or(models::Uuid::nil()));
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto fetched = gateway.get_many(*keys);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return get_or_create_snapshots(gateway, *keys, std::move(*fetched));
}

std::expected<std::vector<Snapshot>, DbError> get_or_create_snapshots(
    Gateway& gateway, std::span<const models::Uuid> keys,
    std::vector<std::optional<Snapshot>> fetched) {
  std::vector<Snapshot> snapshots;
  snapshots.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!fetched[i]) {
      auto created = Snapshot::scheduled(keys[i]);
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

std::expected<void, DbError> mark_failed(Gateway& gateway, std::vector<Snapshot>& snapshots) {
  WriteBatch batch;
  for (Snapshot& snapshot : snapshots) {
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
    snapshot.url = url;
    snapshot.date_modified = *modified;
    if (auto added = Gateway::put_in_batch(batch, snapshot); !added) return added;
  }
  return gateway.commit(batch);
}

}  // namespace qx::ostrel::db
