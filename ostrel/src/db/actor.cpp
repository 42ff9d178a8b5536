#include "db/actor.h"

#include <mutex>
#include <optional>
#include <vector>

#include "actor/fatal.h"
#include "db/dates.h"
#include "db/snapshots.h"
#include "logging/log.h"
#include "platform/paths.h"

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

// refresh_access() of every record, in list order.
template <Model T>
std::expected<void, DbError> refresh_all(Gateway& gateway, std::vector<T>& records) {
  for (T& record : records) {
    if (auto refreshed = refresh_access(gateway, record); !refreshed) return refreshed;
  }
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
  return ReferenceRecords{std::move(message.asset), std::move(message.snapshot),
                          std::move(message.reference)};
}

GetReference::Reply DbActor::handle(GetReference message) {
  return gateway_.get<Reference>(message.uuid);
}

FindAsset::Reply DbActor::handle(FindAsset message) {
  auto assets = gateway_.scan<Asset>();
  if (!assets) return std::unexpected(std::move(assets.error()));
  std::optional<Asset> first;
  for (Asset& asset : *assets) {
    if (!platform::same_path(asset.url, message.url)) continue;
    if (auto refreshed = refresh_access(gateway_, asset); !refreshed) {
      return std::unexpected(std::move(refreshed.error()));
    }
    if (!first) first = std::move(asset);
  }
  if (!first) return std::nullopt;

  auto snapshots = snapshots_of(gateway_, first->key, message.transformation);
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));
  if (snapshots->empty()) return std::nullopt;
  // The greatest date_modified; on a tie the later reference key wins.
  const Snapshot* newest = &snapshots->front();
  for (const Snapshot& snapshot : *snapshots) {
    if (snapshot.date_modified >= newest->date_modified) newest = &snapshot;
  }
  return FoundAsset{std::move(*first), *newest};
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

  // The two new records stay stored even when the asset turns out missing.
  auto asset = gateway_.get<Asset>(reference.asset_uuid);
  if (!asset) return std::unexpected(std::move(asset.error()));
  if (!*asset) return std::unexpected(DbError::asset_missing(reference.asset_uuid));
  return ReferenceRecords{std::move(**asset), std::move(*snapshot), std::move(reference)};
}

SaveGenerationResult::Reply DbActor::handle(SaveGenerationResult message) {
  auto snapshots = snapshots_of(gateway_, message.asset.key, message.transformation);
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
  return std::move(*snapshots);
}

LoadAll::Reply DbActor::handle(LoadAll) {
  auto references = gateway_.scan<Reference>();
  if (!references) return std::unexpected(std::move(references.error()));
  auto assets = gateway_.scan<Asset>();
  if (!assets) return std::unexpected(std::move(assets.error()));
  if (auto refreshed = refresh_all(gateway_, *assets); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  auto snapshots = gateway_.scan<Snapshot>();
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));
  if (auto refreshed = refresh_all(gateway_, *snapshots); !refreshed) {
    return std::unexpected(std::move(refreshed.error()));
  }
  QX_LOG_DEBUG(kTarget, "Fetehed {} references, {} assetes, {} snapshots", references->size(),
               assets->size(), snapshots->size());
  return StoredRecords{std::move(*references), std::move(*assets), std::move(*snapshots)};
}

}  // namespace qx::ostrel::db
