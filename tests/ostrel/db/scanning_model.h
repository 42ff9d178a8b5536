// The database actor's handlers as plain scans over a Gateway, without any
// index: every FindAsset reads every asset, every snapshot lookup every
// reference, and a listing scans each kind on its own and refreshes record by
// record. The differential test holds the actor to it.
#pragma once

#include <optional>
#include <vector>

#include "db/dates.h"
#include "db/gateway.h"
#include "db/messages.h"
#include "db/snapshots.h"
#include "platform/paths.h"

namespace qx::ostrel::db {

// Owns one Gateway; each handler returns its message's Reply type and hands any gateway error back
// unchanged as std::unexpected, stopping at the first one.
class ScanningModel {
 public:
  explicit ScanningModel(Gateway gateway) : gateway_(std::move(gateway)) {}

  [[nodiscard]] Gateway& gateway() { return gateway_; }

  // The asset and the snapshot each get their own now() reading, asset first. All three records go
  // into one batch and one commit, so either all are written or none are; if a put into the batch
  // fails, nothing is committed.
  CreateMediaReference::Reply handle(CreateMediaReference message) {
    const auto asset_modified = now();
    if (!asset_modified) return std::unexpected(asset_modified.error());
    message.asset.date_modified = *asset_modified;
    const auto snapshot_modified = now();
    if (!snapshot_modified) return std::unexpected(snapshot_modified.error());
    message.snapshot.date_modified = *snapshot_modified;
    WriteBatch batch;
    if (auto added = put_all(batch, message.asset, message.reference, message.snapshot); !added) {
      return std::unexpected(added.error());
    }
    if (auto written = gateway_.commit(batch); !written) return std::unexpected(written.error());
    return ReferenceRecords{message.asset, message.snapshot, message.reference};
  }

  GetReference::Reply handle(GetReference message) {
    return gateway_.get<models::Reference>(message.uuid);
  }

  // Every asset whose url matches by same_path has its access refreshed, not only the first. The
  // first match in scan order is the one returned. No matching asset, or a match without snapshots
  // for this transformation, gives nullopt.
  FindAsset::Reply handle(FindAsset message) {
    auto assets = gateway_.scan<models::Asset>();
    if (!assets) return std::unexpected(assets.error());
    std::optional<models::Asset> first;
    for (models::Asset& asset : *assets) {
      if (!platform::same_path(asset.url, message.url)) continue;
      if (auto refreshed = refresh_access(gateway_, asset); !refreshed) {
        return std::unexpected(refreshed.error());
      }
      if (!first) first = asset;
    }
    if (!first) return std::nullopt;
    auto snapshots = snapshots_of(first->key, message.transformation);
    if (!snapshots) return std::unexpected(snapshots.error());
    if (snapshots->empty()) return std::nullopt;
    // `>=` lets a later snapshot win a tie: with dates 5, 7, 7 the third one is chosen.
    const models::Snapshot* newest = &snapshots->front();
    for (const models::Snapshot& snapshot : *snapshots) {
      if (snapshot.date_modified >= newest->date_modified) newest = &snapshot;
    }
    return FoundAsset{*first, *newest};
  }

  // A snapshot is stored under its reference's key, so one uuid reads both the source reference
  // and the source snapshot. The copy keeps the source's asset and transformation under the new
  // key.
  DuplicateReference::Reply handle(DuplicateReference message) {
    auto source = gateway_.get<models::Reference>(message.source);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::unexpected(DbError::of_kind(DbErrorKind::SourceReferenceMissing));
    auto source_snapshot = gateway_.get<models::Snapshot>(message.source);
    if (!source_snapshot) return std::unexpected(source_snapshot.error());
    if (!*source_snapshot) {
      return std::unexpected(DbError::of_kind(DbErrorKind::SourceSnapshotMissing));
    }
    models::Reference reference{.key = message.dest,
                                .asset_uuid = (*source)->asset_uuid,
                                .transformation_uuid = (*source)->transformation_uuid};
    auto snapshot = models::Snapshot::duplicate(**source_snapshot, message.dest);
    if (!snapshot) return std::unexpected(DbError::from(snapshot.error()));
    WriteBatch batch;
    if (auto added = put_all(batch, reference, *snapshot); !added) {
      return std::unexpected(added.error());
    }
    // The asset is read only after the commit, so if it is missing the error is returned with the
    // duplicate already written.
    if (auto written = gateway_.commit(batch); !written) return std::unexpected(written.error());
    auto asset = gateway_.get<models::Asset>(reference.asset_uuid);
    if (!asset) return std::unexpected(asset.error());
    if (!*asset) return std::unexpected(DbError::asset_missing(reference.asset_uuid));
    return ReferenceRecords{**asset, *snapshot, reference};
  }

  // No url means generation failed: every snapshot of the asset and transformation is marked
  // failed, and the asset is not read.
  SaveGenerationResult::Reply handle(SaveGenerationResult message) {
    auto snapshots = snapshots_of(message.asset.key, message.transformation);
    if (!snapshots) return std::unexpected(snapshots.error());
    if (!message.url) {
      if (auto marked = mark_failed(gateway_, *snapshots); !marked) {
        return std::unexpected(marked.error());
      }
      return *snapshots;
    }
    auto stored = gateway_.get<models::Asset>(message.asset.key);
    if (!stored) return std::unexpected(stored.error());
    // The asset is written only when none is stored or same_asset finds it changed; otherwise
    // mark_finished gets nullptr.
    const bool write_asset = !*stored || !models::same_asset(**stored, message.asset);
    if (auto marked = mark_finished(gateway_, *snapshots, *message.url,
                                    write_asset ? &message.asset : nullptr);
        !marked) {
      return std::unexpected(marked.error());
    }
    return *snapshots;
  }

  // References are returned as scanned. Assets, then snapshots, are refreshed one record at a
  // time, and the first failure ends the call, skipping the records after it.
  LoadAll::Reply handle(LoadAll) {
    auto references = gateway_.scan<models::Reference>();
    if (!references) return std::unexpected(references.error());
    auto assets = gateway_.scan<models::Asset>();
    if (!assets) return std::unexpected(assets.error());
    for (models::Asset& asset : *assets) {
      if (auto refreshed = refresh_access(gateway_, asset); !refreshed) {
        return std::unexpected(refreshed.error());
      }
    }
    auto snapshots = gateway_.scan<models::Snapshot>();
    if (!snapshots) return std::unexpected(snapshots.error());
    for (models::Snapshot& snapshot : *snapshots) {
      if (auto refreshed = refresh_access(gateway_, snapshot); !refreshed) {
        return std::unexpected(refreshed.error());
      }
    }
    return StoredRecords{*references, *assets, *snapshots};
  }

 private:
  // The fold over `&&` stops at the first put that fails, so `added` holds that error and later
  // records are never put. Records go into the batch in argument order, and with no records the
  // result is success.
  template <Model... Ts>
  static std::expected<void, DbError> put_all(WriteBatch& batch, const Ts&... records) {
    std::expected<void, DbError> added;
    (void)((added = Gateway::put_in_batch(batch, records)) && ...);
    return added;
  }

  // An absent transformation is looked up as the nil uuid. Snapshot keys are the reference keys in
  // scan order, and get_or_create_snapshots gets both those keys and the snapshots found for them.
  std::expected<std::vector<models::Snapshot>, DbError> snapshots_of(
      const models::Uuid& asset, const std::optional<models::Uuid>& transformation) {
    auto references =
        gateway_.scan_references_of(asset, transformation.value_or(models::Uuid::nil()));
    if (!references) return std::unexpected(references.error());
    std::vector<models::Uuid> keys;
    for (const models::Reference& reference : *references) keys.push_back(reference.key);
    auto fetched = gateway_.get_many(keys);
    if (!fetched) return std::unexpected(fetched.error());
    return get_or_create_snapshots(gateway_, keys, std::move(*fetched));
  }

  Gateway gateway_;
};

}  // namespace qx::ostrel::db
