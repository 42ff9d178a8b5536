// Conversions between assets and media information, and the reference status.
#include "db/status.h"

#include <gtest/gtest.h>

#include "db/conversions.h"

namespace qx::ostrel::db {
namespace {

using models::Asset;
using models::MediaType;
using models::Snapshot;
using models::SnapshotState;
using models::Uuid;

// kRef's hex is upper case, so the status must show it in lower case, as kLower.
const Uuid kRef = *Uuid::parse("ABCDEF00-0000-4000-8000-000000000001");
const Uuid kAsset = *Uuid::parse("10000000-0000-4000-8000-000000000002");

// Nonzero dates and a set supports_hw_decode make it visible which fields a conversion keeps and
// which it resets.
Asset stored_asset() {
  Asset asset{.key = kAsset, .url = "/show/a.mp4", .supports_hw_decode = true};
  asset.date_created = 1;
  asset.date_modified = 2;
  asset.date_last_accessed = 3;
  return asset;
}

TEST(Conversions, WorkerReportFillsEveryProperty) {
  qx::data::MediaInfo info;
  info.set_url("/show/b.mov");
  info.set_width(0);
  info.set_height(360);
  info.set_fps(29.97f);
  info.set_duration(0.0f);
  info.set_num_audio_channels(2);
  info.set_codec("");
  info.set_artist("Ar");
  info.set_title("Ti");
  info.set_rotation(-90);
  info.set_has_alpha_channel(true);
  Asset asset = stored_asset();
  // The codes 7 and -1 both map to Unknown. The loop ends on -1, so the asset is left as Unknown.
  for (const auto& [code, type] : {std::pair{0, MediaType::Unknown},
                                   {1, MediaType::Audio},
                                   {2, MediaType::Image},
                                   {3, MediaType::Video},
                                   {7, MediaType::Unknown},
                                   {-1, MediaType::Unknown}}) {
    info.set_content_type(code);
    asset_from_media_info(asset, info);
    EXPECT_EQ(asset.media_type, type) << code;
  }
  // Key and dates survive from the stored asset and supports_hw_decode is cleared. Zero and empty
  // values from the report are stored as given, not skipped.
  Asset expected = stored_asset();
  expected.url = "/show/b.mov";
  expected.width = 0;
  expected.height = 360;
  expected.fps = 29.97f;
  expected.duration = 0.0f;
  expected.num_audio_channel = 2;
  expected.codec_type = "";
  expected.artist = "Ar";
  expected.title = "Ti";
  expected.rotation = -90;
  expected.media_type = MediaType::Unknown;
  expected.supports_hw_decode.reset();
  expected.has_alpha = true;
  EXPECT_EQ(asset, expected);
  EXPECT_EQ(*models::to_json(asset),
            R"({"key":"10000000-0000-4000-8000-000000000002","url":"/show/b.mov","width":0,)"
            R"("height":360,"fps":29.97,"duration":0.0,"num_audio_channel":2,"codec_type":"",)"
            R"("artist":"Ar","title":"Ti","rotation":-90,"media_type":"Unknown",)"
            R"("supports_hw_decode":null,"has_alpha":true,"date_created":1,"date_modified":2,)"
            R"("date_last_accessed":3})");

  // Unknown converts back to content type 0, not -1, so `info` is set to 0 before the bytes are
  // compared.
  const qx::data::MediaInfo back = media_info_from_asset(asset);
  info.set_content_type(0);
  EXPECT_EQ(back.SerializeAsString(), info.SerializeAsString());
}

TEST(Conversions, AssetNeverRenderedGivesZerosAndEmptyTexts) {
  Asset asset = stored_asset();
  // The byte that is not UTF-8 comes back as the three-byte replacement sequence. Only the url is
  // set in `expected`, so no other asset field reaches MediaInfo.
  asset.url = "/show/\xff.mp4";
  const qx::data::MediaInfo info = media_info_from_asset(asset);
  qx::data::MediaInfo expected;
  expected.set_url("/show/\xef\xbf\xbd.mp4");
  EXPECT_EQ(info.SerializeAsString(), expected.SerializeAsString());
}

TEST(ReferenceStatus, ChosenBySnapshotStateUrlAndAsset) {
  const std::string kLower = "abcdef00-0000-4000-8000-000000000001";
  auto snapshot = [](SnapshotState state, bool with_url) {
    Snapshot snapshot{.key = kRef, .state = state};
    if (with_url) snapshot.url = "/show/Thumbnails/t.jpg";
    return snapshot;
  };
  const std::unordered_map<Uuid, Asset> with_asset = {{kAsset, stored_asset()}};
  // The map is not empty, but its only key is kRef, so the lookup by kAsset misses.
  const std::unordered_map<Uuid, Asset> without_asset = {{kRef, stored_asset()}};
  struct Case {
    std::optional<Snapshot> snapshot;
    bool asset_found;
    std::string expected;  // "pending", "ready" or the error code
  };
  // No snapshot and Failed give 500, and Scheduled is pending whatever else holds. A Finished
  // snapshot is ready only with both url and asset: without the asset it is 502, without the url
  // 501, and without both 503.
  const Case cases[] = {
      {std::nullopt, true, "500"},
      {snapshot(SnapshotState::Scheduled, true), false, "pending"},
      {snapshot(SnapshotState::Scheduled, false), true, "pending"},
      {snapshot(SnapshotState::Failed, true), true, "500"},
      {snapshot(SnapshotState::Failed, false), false, "500"},
      {snapshot(SnapshotState::Finished, true), true, "ready"},
      {snapshot(SnapshotState::Finished, true), false, "502"},
      {snapshot(SnapshotState::Finished, false), true, "501"},
      {snapshot(SnapshotState::Finished, false), false, "503"},
  };
  auto summary = [](const qx::data::MediaReferenceStatus& status) -> std::string {
    if (status.has_pending()) return "pending";
    if (status.has_ready()) return "ready";
    return std::to_string(status.error().code());
  };
  for (const auto& c : cases) {
    const auto status = media_reference_status(kRef, c.snapshot,
                                               c.asset_found ? with_asset : without_asset, kAsset);
    EXPECT_EQ(status.uuid(), kLower);
    EXPECT_EQ(summary(status), c.expected);
    // An empty map never finds the asset: ready becomes 502, 501 becomes 503, and every other
    // outcome stays the same.
    EXPECT_EQ(summary(media_reference_status(kRef, c.snapshot, {}, kAsset)),
              c.expected == "ready" ? "502"
              : c.expected == "501" ? "503"
                                    : c.expected);
    // The overload taking the asset directly applies only when both snapshot and asset exist, and
    // it must agree with the map lookup.
    if (c.snapshot && c.asset_found) {
      EXPECT_EQ(summary(media_reference_status(kRef, *c.snapshot, stored_asset())), c.expected);
    }
  }
  // The thumbnail url comes from the snapshot and the metadata url from the asset.
  const auto ready =
      media_reference_status(kRef, snapshot(SnapshotState::Finished, true), stored_asset());
  EXPECT_EQ(ready.ready().thumbnail().url(), "/show/Thumbnails/t.jpg");
  EXPECT_EQ(ready.ready().metadata().url(), "/show/a.mp4");
}

}  // namespace
}  // namespace qx::ostrel::db
