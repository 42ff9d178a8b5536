// The state of one media reference as clients see it, derived from its
// snapshot and asset records, and the status codes of a reference in error.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "db/models/asset.h"
#include "db/models/snapshot.h"
#include "db/models/uuid.h"
#include "qx_data.pb.h"

namespace qx::ostrel::db {

// No snapshot record, or the last render failed.
inline constexpr std::int32_t kStatusNoThumbnail = 500;
// Finished without a thumbnail path; the asset record exists.
inline constexpr std::int32_t kStatusFinishedWithoutPath = 501;
// Finished with a thumbnail path, but the asset record is missing.
inline constexpr std::int32_t kStatusAssetMissing = 502;
// Finished without a thumbnail path, and the asset record is missing.
inline constexpr std::int32_t kStatusNoPathNoAsset = 503;

// Map form, for a listing: the asset is looked up in `assets` (only for a
// Finished snapshot).
[[nodiscard]] qx::data::MediaReferenceStatus media_reference_status(
    const models::Uuid& key, const std::optional<models::Snapshot>& snapshot,
    const std::unordered_map<models::Uuid, models::Asset>& assets, const models::Uuid& asset_uuid);

// Single-asset form: the asset is known to exist.
[[nodiscard]] qx::data::MediaReferenceStatus media_reference_status(
    const models::Uuid& key, const models::Snapshot& snapshot, const models::Asset& asset);

}  // namespace qx::ostrel::db
