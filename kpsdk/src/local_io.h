// Keeps FFmpeg's reading to regular local files: no devices, pipes or sockets, not even when a
// format opens further files named inside the one being read (playlists, lists, references).
#pragma once

#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kp {

// The local path an url names: the url itself, or what follows "file:".
[[nodiscard]] std::string_view local_path(std::string_view url);

// True when `url` names an existing regular file (after following symbolic links).
[[nodiscard]] bool is_regular_file(std::string_view url);

// Makes every open of `context`, its main input included, fail with AVERROR(ENODEV) unless it
// names a regular file. Call before avformat_open_input.
void restrict_to_regular_files(AVFormatContext& context);

}  // namespace kp
