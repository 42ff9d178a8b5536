// Conversions between the stored asset and the media information that the
// worker reports and clients see. Pure: no store, no state.
#pragma once

#include "db/models/asset.h"
#include "qx_data.pb.h"

namespace qx::ostrel::db {

// Takes the worker's report into `asset`: url and every media property become
// present (zeros and empty texts included), supports_hw_decode becomes absent;
// key and dates stay.
void asset_from_media_info(models::Asset& asset, const qx::data::MediaInfo& info);

// The media information of `asset` as clients see it: absent numbers as 0,
// absent texts as empty, the url with invalid parts replaced by U+FFFD.
[[nodiscard]] qx::data::MediaInfo media_info_from_asset(const models::Asset& asset);

}  // namespace qx::ostrel::db
