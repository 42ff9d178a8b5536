// Opening a local media file and reading its properties.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"
#include "ffmpeg_handles.h"
#include "kpAPI.h"

namespace kp {

struct MediaFile {
  FormatHandle format;
  int video_stream = -1;  // the main picture stream (cover art excluded); -1 when none
  int audio_stream = -1;  // the main audio stream; -1 when none
  kpContentType content = kpContentOther;
};

// The protocol name an url starts with ("http" of "http://host/a"), as FFmpeg would read it;
// nothing for a plain path.
[[nodiscard]] std::optional<std::string_view> url_scheme(std::string_view url);

// Opens `url`, which must be a path or a "file:" url; no other protocol is ever reached, not even
// by formats that refer to further resources.
[[nodiscard]] std::expected<MediaFile, Failure> open_media_file(const std::string& url);

// Clockwise display rotation of `stream` in whole degrees, 0 to 359.
[[nodiscard]] std::int32_t display_rotation(const AVStream& stream);

// Fills every field of `data` from the open file.
void describe(const MediaFile& file, kpMediaData& data);

}  // namespace kp
