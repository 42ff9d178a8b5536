// Test media made with the ffmpeg command-line tool, and reference frames decoded by it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kpAPI.h"

namespace kptest {

// The path of a named test file, made on first use in this process's temporary folder.
// Names: "clip.mp4" (testsrc 640x360, 25 fps, 2 s, H.264 with a keyframe every 12 frames,
// artist and title tags),
// "quad.mp4" (640x360, quarters red, green / blue, white), "quad43.mp4" (the same at 480x360),
// "quad_tag<N>.mp4" (quad.mp4 tagged
// "rotate=<N>", for N 90, 180 or 270), "quad_wide_pixels.mp4" (320x360 with pixels twice as wide
// as high, shown 16:9), "quad.png" (a 64x36 still),
// "alpha.png" (64x64, red at half opacity), "tone.wav" (1 s stereo sine),
// "damaged.mp4" (clip.mp4 with a quarter of its bytes overwritten), "notmedia.txt" (plain text).
[[nodiscard]] std::string media(const std::string& name);

// A fresh temporary folder of this process, removed at exit.
[[nodiscard]] const std::filesystem::path& temp_dir();

// The frame ffmpeg itself decodes from `file`, scaled to width x height BGRA with the same
// bilinear scaler; `seek_args` go before the input (e.g. {"-ss", "1"}). With `last` the last
// frame the command yields.
[[nodiscard]] std::vector<std::uint8_t> reference_frame(const std::string& file,
                                                        const std::vector<std::string>& seek_args,
                                                        int width, int height, bool last = false);

// Runs a program with arguments; true when it exits with 0. Its output is discarded.
[[nodiscard]] bool run(const std::vector<std::string>& argv);

struct Bgra {
  int b, g, r, a;
};
[[nodiscard]] Bgra pixel(const std::vector<std::uint8_t>& frame, int width, int x, int y);
[[nodiscard]] double mean_abs_diff(const std::vector<std::uint8_t>& a,
                                   const std::vector<std::uint8_t>& b);

// A renderer as its users hold one: built in place in storage the caller reserved, released
// through its virtual destructor.
struct RendererDeleter {
  void operator()(kpThumbnailRenderer* renderer) const { delete renderer; }
};
using RendererPtr = std::unique_ptr<kpThumbnailRenderer, RendererDeleter>;
[[nodiscard]] RendererPtr make_renderer();

}  // namespace kptest
