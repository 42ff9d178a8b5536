/*
 * Builds a media reference's status for clients from its snapshot and asset records. Both public
 * forms only decide which asset pointer to pass, and derive then applies a fixed order of checks.
 */
#include "db/status.h"

#include "db/conversions.h"

namespace qx::ostrel::db {
namespace {

using models::SnapshotState;

// The one rule of both forms; `asset` is null when the record is missing.
qx::data::MediaReferenceStatus derive(const models::Uuid& key, const models::Snapshot* snapshot,
                                      const models::Asset* asset) {
  qx::data::MediaReferenceStatus status;
  status.set_uuid(key.to_string());
  // A missing snapshot and a Failed one are reported the same way, as 500.
  if (snapshot == nullptr || snapshot->state == SnapshotState::Failed) {
    status.mutable_error()->set_code(kStatusNoThumbnail);
  } else if (snapshot->state == SnapshotState::Scheduled) {
    status.mutable_pending();
  } else if (snapshot->url && asset != nullptr) {
    auto* ready = status.mutable_ready();
    *ready->mutable_metadata() = media_info_from_asset(*asset);
    ready->mutable_thumbnail()->set_url(*snapshot->url);
  } else if (snapshot->url) {
    status.mutable_error()->set_code(kStatusAssetMissing);
  } else {
    // Without a url, the code depends on the asset: 501 when the asset record exists, 503 when it
    // is missing.
    status.mutable_error()->set_code(asset != nullptr ? kStatusFinishedWithoutPath
                                                      : kStatusNoPathNoAsset);
  }
  return status;
}

}  // namespace

qx::data::MediaReferenceStatus media_reference_status(
    const models::Uuid& key, const std::optional<models::Snapshot>& snapshot,
    const std::unordered_map<models::Uuid, models::Asset>& assets, const models::Uuid& asset_uuid) {
  const models::Asset* asset = nullptr;
  // The asset is looked up only for a Finished snapshot. For other states derive decides before it
  // reads the asset, so the map is not searched for them.
  if (snapshot && snapshot->state == SnapshotState::Finished) {
    const auto found = assets.find(asset_uuid);
    if (found != assets.end()) asset = &found->second;
  }
  return derive(key, snapshot ? &*snapshot : nullptr, asset);
}

qx::data::MediaReferenceStatus media_reference_status(const models::Uuid& key,
                                                      const models::Snapshot& snapshot,
                                                      const models::Asset& asset) {
  return derive(key, &snapshot, &asset);
}

}  // namespace qx::ostrel::db
