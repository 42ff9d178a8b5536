// Test media made at test time with the ffmpeg command-line tool, and a
// reader of what a JPEG file claims about itself.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qx::e2e {

// Writes a short H.264 video (test pattern, yuv420p, 25 frames a second) of
// `width` x `height` pixels lasting `seconds`. Slow under load (a process
// start each): make a clip once per test program and copy it. The error is
// ffmpeg's command line.
[[nodiscard]] std::expected<void, std::string> make_video(const std::filesystem::path& path,
                                                          int width = 64, int height = 36,
                                                          int seconds = 1);

// As make_video (64 x 36, one second), with `title` as the file's title tag.
[[nodiscard]] std::expected<void, std::string> make_titled_video(const std::filesystem::path& path,
                                                                 std::string_view title);

// Writes `size` bytes that no decoder accepts (no media container starts with
// them), e.g. under a ".mp4" name.
[[nodiscard]] bool make_garbage(const std::filesystem::path& path, std::size_t size = 4096);

// What a JPEG file shows of itself: its start and end markers and the frame
// size from its baseline frame header (SOF0).
struct JpegFacts {
  bool starts_with_soi = false;  // FF D8
  bool ends_with_eoi = false;    // FF D9
  int width = 0;                 // from SOF0; 0 when there is none
  int height = 0;
};

// The facts of the file at `path`; the error names what could not be read.
[[nodiscard]] std::expected<JpegFacts, std::string> read_jpeg_facts(
    const std::filesystem::path& path);

}  // namespace qx::e2e
