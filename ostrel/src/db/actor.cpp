#include "db/actor.h"

#include <mutex>
#include <optional>
#include <vector>

#include "actor/fatal.h"
#include "db/dates.h"
#include "db/snapshots.h"
#include "logging/log.h"

namespace qx::ostrel::db {
namespace {

constexpr std::string_view kTarget = "ostrel::db::actor";

using models::Asset;
using models::Reference;
using models::Snapshot;

// Stores `records` in one atomic write, in argument order. An encoding error
// drops the batch, so that nothing of it is stored.
template <Model... Ts>
std::expected<void, DbError> write_together(Gateway& gateway, const Ts&... records) {
  WriteBatch batch;
  std::expected<void, DbError> added;
  if (!((added = Gateway::put_in_batch(batch, records)) && ...)) return added;
  return gateway.commit(batch);
}

// refresh_access() of every record, in list order, written a few hundred at a
// time instead of one by one. A failed write only leaves older dates stored, as
// a failed single put would; a failed clock ends the call once the records
// refreshed before it are written.
template <Model T>
std::expected<void, DbError> refresh_all(Gateway& gateway, std::vector<T>& records) {
  constexpr int kPerBatch = 500;
  WriteBatch batch;
  int pending = 0;
  const auto write = [&] {
    if (pending > 0) (void)gateway.commit(batch);
    batch = WriteBatch();
    pending = 0;
  };
  for (T& record : records) {
    const auto accessed = now();
    if (!accessed) {
      write();
      return std::unexpected(accessed.error());
    }
    record.date_last_accessed = *accessed;
    // A record that cannot be encoded adds nothing and is not refreshed.
    if (Gateway::put_in_batch(batch, record)) ++pending;
    if (pending == kPerBatch) write();
  }
  write();
  return {};
}

// The opened gateway waits here until the actor's thread takes it.
struct HandOver {
  std::mutex mutex;
  std::optional<Gateway> gateway;
};

}  // namespace

std::expected<actor::SyncAddr<DbActor>, StoreError> DbActor::start(
    const std::filesystem::path& path) {
  QX_LOG_DEBUG(kTarget, "Starting database actor for DB: {}", path.string());
  auto gateway = Gateway::open(path);
  if (!gateway) return std::unexpected(std::move(gateway.error()));
  auto slot = std::make_shared<HandOver>();
  slot->gateway.emplace(std::move(*gateway));
  return actor::start_on_thread([slot] {
    std::unique_lock lock(slot->mutex);
    if (!slot->gateway) actor::fatal("It's a single threaded actor, so we should be fine");
    Gateway taken = std::move(*slot->gateway);
    slot->gateway.reset();
    lock.unlock();
    return DbActor(std::move(taken));
  });
}

CreateMediaReference::Reply DbActor::handle(CreateMediaReference message) {
  const auto asset_modified = now();
  if (!asset_modified) return std::unexpected(asset_modified.error());
  message.asset.date_modified = *asset_modified;
  const auto snapshot_modified = now();
  if (!snapshot_modified) return std::unexpected(snapshot_modified.error());
  message.snapshot.date_modified = *snapshot_modified;

  if (auto written = write_together(gateway_, message.asset, message.reference, message.snapshot);
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  index_.note(message.asset);
  index_.note(message.reference);
  return ReferenceRecords{std::move(message.asset), std::move(message.snapshot),
                          std::move(message.reference)};
}

GetReference::Reply DbActor::handle(GetReference message) {
  return gateway_.get<Reference>(message.uuid);
}

FindAsset::Reply DbActor::handle(FindAsset message) {
  auto assets = index_.assets_at(gateway_, message.url);
  if (!assets) return std::unexpected(std::move(assets.error()));
  // Every asset of the path is refreshed; only the first takes part further.
  for (Asset& asset : *assets) {
    if (auto refreshed = refresh_access(gateway_, asset); !refreshed) {
      return std::unexpected(std::move(refreshed.error()));
    }
  }
  if (assets->empty()) return std::nullopt;
  Asset& first = assets->front();

  auto snapshots = snapshots_of(gateway_, index_, first.key, message.transformation);
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));
  if (snapshots->empty()) return std::nullopt;
  // The greatest date_modified; on a tie the later reference key wins.
  const Snapshot* newest = &snapshots->front();
  for (const Snapshot& snapshot : *snapshots) {
    if (snapshot.date_modified >= newest->date_modified) newest = &snapshot;
  }
  return FoundAsset{std::move(first), *newest};
}

DuplicateReference::Reply DbActor::handle(DuplicateReference message) {
  auto source = gateway_.get<Reference>(message.source);
  if (!source) return std::unexpected(std::move(source.error()));
  if (!*source) return std::unexpected(DbError::of_kind(DbErrorKind::SourceReferenceMissing));
  auto source_snapshot = gateway_.get<Snapshot>(message.source);
  if (!source_snapshot) return std::unexpected(std::move(source_snapshot.error()));
  if (!*source_snapshot) {
    return std::unexpected(DbError::of_kind(DbErrorKind::SourceSnapshotMissing));
  }

  Reference reference{.key = message.dest,
                      .asset_uuid = (*source)->asset_uuid,
                      .transformation_uuid = (*source)->transformation_uuid};
  auto snapshot = Snapshot::duplicate(**source_snapshot, message.dest);
  if (!snapshot) return std::unexpected(DbError::from(snapshot.error()));

  if (auto written = write_together(gateway_, reference, *snapshot); !written) {
    return std::unexpected(std::move(written.error()));
  }
  index_.note(reference);

  // The two new records stay stored even when the asset turns out missing.
  auto asset = gateway_.get<Asset>(reference.asset_uuid);
  if (!asset) return std::unexpected(std::move(asset.error()));
  if (!*asset) return std::unexpected(DbError::asset_missing(reference.asset_uuid));
  return ReferenceRecords{std::move(**asset), std::move(*snapshot), std::move(reference)};
}

SaveGenerationResult::Reply DbActor::handle(SaveGenerationResult message) {
  auto snapshots = snapshots_of(gateway_, index_, message.asset.key, message.transformation);
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));
  if (!message.url) {
    if (auto marked = mark_failed(gateway_, *snapshots); !marked) {
      return std::unexpected(std::move(marked.error()));
    }
    return std::move(*snapshots);
  }
  auto stored = gateway_.get<Asset>(message.asset.key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const bool write_asset = !*stored || !models::same_asset(**stored, message.asset);
  if (auto marked =
          mark_finished(gateway_, *snapshots, *message.url, write_asset ? &message.asset : nullptr);
      !marked) {
    return std::unexpected(std::move(marked.error()));
  }
  if (write_asset) index_.note(message.asset);
  return std::move(*snapshots);
}

LoadAll::Reply DbActor::handle(LoadAll) {
  // One walk gives what the scans of references, assets and snapshots would
  // each give; the refresh of the assets writes no snapshot, so reading the
  // snapshots before it changes nothing.
  AllRecords all = gateway_.scan_all();
  auto& references = all.references;
  if (!references) return std::unexpected(std::move(references.error()));
  auto& assets = all.assets;
  if (!assets) return std::unexpected(std::move(assets.error()));
  if (auto refreshed = refresh_all(gateway_, *assets); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  auto& snapshots = all.snapshots;
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));
  if (auto refreshed = refresh_all(gateway_, *snapshots); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  QX_LOG_DEBUG(kTarget, "Fetehed {} references, {} assetes, {} snapshots", references->size(),
               assets->size(), snapshots->size());
  return StoredRecords{std::move(*references), std::move(*assets), std::move(*snapshots)};
}

FindInterruptedRenders::Reply DbActor::handle(FindInterruptedRenders) {
  return interrupted_renders(gateway_, index_);
}

}  // namespace qx::ostrel::db
