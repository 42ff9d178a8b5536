/*
 * Copies media properties between a stored asset and the wire media information, in both
 * directions. Filling an asset overwrites every media field from the report. Building the report
 * turns each absent optional into a zero, empty or default value, so an absent field and a stored
 * zero look the same to clients.
 */
#include "db/conversions.h"

#include "platform/utf8.h"

namespace qx::ostrel::db {

void asset_from_media_info(models::Asset& asset, const qx::data::MediaInfo& info) {
  asset.url = info.url();
  asset.width = info.width();
  asset.height = info.height();
  asset.fps = info.fps();
  asset.duration = info.duration();
  asset.num_audio_channel = info.num_audio_channels();
  asset.codec_type = info.codec();
  asset.artist = info.artist();
  asset.title = info.title();
  asset.rotation = info.rotation();
  // A code below zero or above Video's value, such as -1, becomes Unknown instead of an
  // out-of-range enumerator.
  const std::int32_t code = info.content_type();
  asset.media_type = code >= 0 && code <= static_cast<std::int32_t>(models::MediaType::Video)
                         ? static_cast<models::MediaType>(code)
                         : models::MediaType::Unknown;
  // Cleared so that a value from an earlier report does not outlive this one.
  asset.supports_hw_decode.reset();
  asset.has_alpha = info.has_alpha_channel();
}

qx::data::MediaInfo media_info_from_asset(const models::Asset& asset) {
  qx::data::MediaInfo info;
  info.set_url(platform::to_utf8_lossy(asset.url.native()));
  info.set_width(asset.width.value_or(0));
  info.set_height(asset.height.value_or(0));
  info.set_fps(asset.fps.value_or(0.0f));
  info.set_duration(asset.duration.value_or(0.0f));
  info.set_num_audio_channels(asset.num_audio_channel.value_or(0));
  info.set_codec(asset.codec_type.value_or(""));
  info.set_artist(asset.artist.value_or(""));
  info.set_title(asset.title.value_or(""));
  info.set_rotation(asset.rotation.value_or(0));
  // An absent media type is sent as Unknown's code.
  info.set_content_type(
      static_cast<std::int32_t>(asset.media_type.value_or(models::MediaType::Unknown)));
  info.set_has_alpha_channel(asset.has_alpha.value_or(false));
  return info;
}

}  // namespace qx::ostrel::db
