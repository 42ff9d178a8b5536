// Rendering frames: pixels against ffmpeg's own decoding, placement, turns, flips and alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "kpAPI.h"
#include "test_media.h"

namespace {

using kptest::Bgra;
using kptest::make_renderer;
using kptest::media;
using kptest::pixel;

// Tests that snapshots drawn through kpThumbnailRenderer's MediaFileSnapshot land in caller BGRA
// buffers with the right picture, placement and alpha, or are refused with the right code. Most
// tests go through render, which opens a file with a fresh renderer, snapshots once into a buffer
// pre-filled with a marker byte, and closes. Pictures are judged two ways: by mean byte difference
// against a frame ffmpeg decodes and scales itself, or by probing the middle of each quarter of
// the two-by-two colour videos. Other tests reuse one renderer across files, sizes and times,
// check that no byte past the output is touched, and check that damaged input leaves only the
// library's own lines on standard error.
constexpr int kWidth = 480;
constexpr int kHeight = 270;

// code is the MediaFileOpen result when opening fails, otherwise the MediaFileSnapshot result;
// pixels stays empty when the open fails.
struct Render {
  int code = -1;
  std::vector<std::uint8_t> pixels;
};

// Each call builds its own renderer, so nothing carries over between calls. The buffer holds width
// * height * 4 bytes (B, G, R, A), e.g. 480 x 270 gives 518400. The file is closed whatever the
// snapshot returned.
Render render(const std::string& file, double time, kpFlipMode flip = kpFlipNone,
              kpAlphaType alpha = kpAlphaStraight, int width = kWidth, int height = kHeight) {
  auto renderer = make_renderer();
  kpMediaData data;
  Render out;
  out.code = renderer->MediaFileOpen(media(file), data, {}, 0);
  if (out.code != kpSuccess) return out;
  // A sentinel pattern shows any byte the renderer left unwritten.
  out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0x5a);
  out.code =
      renderer->MediaFileSnapshot(time, out.pixels.data(), width, height, nullptr, flip, 0, alpha);
  renderer->MediaFileClose(false);
  return out;
}

// Colours as the quad videos carry them, after 4:2:0 H.264 and back.
enum class Colour { kRed, kGreen, kBlue, kWhite, kBlack };

::testing::AssertionResult is(Colour colour, Bgra p) {
  // Per-channel allowance for the colour lost through H.264 encoding and scaling; alpha gets no
  // allowance.
  static constexpr int kTolerance = 24;
  Bgra want{};
  // Wanted values are in B, G, R, A order, so red is {0, 0, 255, 255}.
  switch (colour) {
    case Colour::kRed:
      want = {0, 0, 255, 255};
      break;
    case Colour::kGreen:
      want = {0, 255, 0, 255};
      break;
    case Colour::kBlue:
      want = {255, 0, 0, 255};
      break;
    case Colour::kWhite:
      want = {255, 255, 255, 255};
      break;
    case Colour::kBlack:
      want = {0, 0, 0, 255};
      break;
  }
  // Colour channels may each be off by up to 24, but alpha must match exactly, so a byte left
  // unwritten fails.
  if (std::abs(p.b - want.b) <= kTolerance && std::abs(p.g - want.g) <= kTolerance &&
      std::abs(p.r - want.r) <= kTolerance && p.a == want.a) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel b=" << p.b << " g=" << p.g << " r=" << p.r << " a=" << p.a;
}

// The reference seeks with -ss before -i; a mean difference under 1.5 per byte tolerates scaler
// rounding but not a frame from a different time.
TEST(Snapshot, MatchesTheFrameFfmpegDecodesAtThatTime) {
  const std::string clip = media("clip.mp4");
  for (double time : {0.0, 1.0, 1.48}) {
    const Render ours = render("clip.mp4", time);
    ASSERT_EQ(ours.code, kpSuccess);
    const auto reference =
        kptest::reference_frame(clip, {"-ss", std::to_string(time)}, kWidth, kHeight);
    EXPECT_LT(kptest::mean_abs_diff(ours.pixels, reference), 1.5) << "at " << time;
  }
}

// A mean difference over 1.0 proves the time argument actually moves to a different frame.
TEST(Snapshot, DifferentTimesGiveDifferentFrames) {
  const Render early = render("clip.mp4", 0.2);
  const Render late = render("clip.mp4", 1.6);
  ASSERT_EQ(early.code, kpSuccess);
  ASSERT_EQ(late.code, kpSuccess);
  EXPECT_GT(kptest::mean_abs_diff(early.pixels, late.pixels), 1.0);
}

// clip.mp4 lasts 2 s, so 2.0, 3.5 and 1e12 are all at or past its end; the reference decodes the
// whole file and keeps its final frame.
TEST(Snapshot, PastTheEndGivesTheLastFrame) {
  const auto last = kptest::reference_frame(media("clip.mp4"), {}, kWidth, kHeight, true);
  for (double time : {2.0, 3.5, 1e12}) {
    const Render ours = render("clip.mp4", time);
    ASSERT_EQ(ours.code, kpSuccess);
    EXPECT_LT(kptest::mean_abs_diff(ours.pixels, last), 1.5) << "at " << time;
  }
}

// NaN must be treated like a negative time and give the frame the reference decodes from the
// start.
TEST(Snapshot, NegativeOrInvalidTimeGivesTheFirstFrame) {
  const auto first = kptest::reference_frame(media("clip.mp4"), {}, kWidth, kHeight);
  for (double time : {-5.0, std::nan("")}) {
    const Render ours = render("clip.mp4", time);
    ASSERT_EQ(ours.code, kpSuccess);
    EXPECT_LT(kptest::mean_abs_diff(ours.pixels, first), 1.5) << "at " << time;
  }
}

// Pixel probes in the middle of each quarter of the output.
struct Quarters {
  Colour top_left, top_right, bottom_left, bottom_right;
};

// The picture is taken to fill columns left to left + width over the whole height. With left 60
// and width 360 the probes sit at x 150 and 330, y 67 and 202. Rows and stride always use kHeight
// and kWidth, so the buffer must be 480 x 270.
void expect_quarters(const std::vector<std::uint8_t>& pixels, int left, int width,
                     const Quarters& want) {
  const int x1 = left + width / 4;
  const int x2 = left + 3 * width / 4;
  const int y1 = kHeight / 4;
  const int y2 = 3 * kHeight / 4;
  EXPECT_TRUE(is(want.top_left, pixel(pixels, kWidth, x1, y1))) << "top left";
  EXPECT_TRUE(is(want.top_right, pixel(pixels, kWidth, x2, y1))) << "top right";
  EXPECT_TRUE(is(want.bottom_left, pixel(pixels, kWidth, x1, y2))) << "bottom left";
  EXPECT_TRUE(is(want.bottom_right, pixel(pixels, kWidth, x2, y2))) << "bottom right";
}

using enum Colour;

struct FlipCase {
  kpFlipMode flip;
  Quarters want;
};

// Quarters run top left, top right, bottom left, bottom right: horizontal swaps the columns,
// vertical swaps the rows, and both does the two.
TEST(Snapshot, PlacesColoursAndMirrorsByFlipMode) {
  const std::vector<FlipCase> cases = {
      {kpFlipNone, {kRed, kGreen, kBlue, kWhite}},
      {kpFlipHorizontal, {kGreen, kRed, kWhite, kBlue}},
      {kpFlipVertical, {kBlue, kWhite, kRed, kGreen}},
      {kpFlipBoth, {kWhite, kBlue, kGreen, kRed}},
  };
  for (const FlipCase& c : cases) {
    SCOPED_TRACE(c.flip);
    const Render ours = render("quad.mp4", 0.5, c.flip);
    ASSERT_EQ(ours.code, kpSuccess);
    expect_quarters(ours.pixels, 0, kWidth, c.want);
  }
}

// Looks at every fourth byte from index 3, the alpha of each BGRA pixel; a leftover marker byte is
// not 255 and fails. An empty buffer counts as opaque.
bool all_opaque(const std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    if (pixels[i] != 255) return false;
  }
  return true;
}

// 320 x 360 stored pixels at a sample aspect of 2 show as 640 x 360, which is 16:9, so the picture
// must reach every edge of the 480 x 270 output. Probes two pixels in from opposite corners check
// that.
TEST(Snapshot, KeepsTheDisplayAspectOfWidePixels) {
  const Render ours = render("quad_wide_pixels.mp4", 0.5);
  ASSERT_EQ(ours.code, kpSuccess);
  expect_quarters(ours.pixels, 0, kWidth, {kRed, kGreen, kBlue, kWhite});
  EXPECT_TRUE(is(kRed, pixel(ours.pixels, kWidth, 2, 2)));
  EXPECT_TRUE(is(kWhite, pixel(ours.pixels, kWidth, kWidth - 3, kHeight - 3)));
}

TEST(Snapshot, LetterboxesANarrowerPictureWithBlackSides) {
  // 4:3 in 16:9: a 360 x 270 picture from x = 60, black columns on both sides.
  const Render ours = render("quad43.mp4", 0.5);
  ASSERT_EQ(ours.code, kpSuccess);
  // Opaque alpha everywhere shows the side bars are written, not just left alone.
  EXPECT_TRUE(all_opaque(ours.pixels));
  for (int y : {0, 100, 269}) {
    // 0 and 59 are the first and last columns left of the picture, 420 and 479 the first and last
    // right of it.
    for (int x : {0, 59, 420, 479}) {
      EXPECT_TRUE(is(kBlack, pixel(ours.pixels, kWidth, x, y))) << x << "," << y;
    }
  }
  expect_quarters(ours.pixels, 60, 360, {kRed, kGreen, kBlue, kWhite});
}

struct TurnCase {
  const char* file;
  kpFlipMode flip;
  Quarters want;
};

TEST(Snapshot, TurnsByTheDisplayRotationThenFlips) {
  // Tagged "rotate=90" the muxer stores a quarter turn counter-clockwise, as ffmpeg itself shows
  // it; "rotate=270" a quarter turn clockwise. Standing 9:16 the picture is 152 x 270 from x = 164.
  const std::vector<TurnCase> cases = {
      {"quad_tag90.mp4", kpFlipNone, {kGreen, kWhite, kRed, kBlue}},
      {"quad_tag90.mp4", kpFlipHorizontal, {kWhite, kGreen, kBlue, kRed}},
      {"quad_tag90.mp4", kpFlipVertical, {kRed, kBlue, kGreen, kWhite}},
      {"quad_tag270.mp4", kpFlipNone, {kBlue, kRed, kWhite, kGreen}},
      {"quad_tag270.mp4", kpFlipBoth, {kGreen, kWhite, kRed, kBlue}},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " flip " + std::to_string(c.flip));
    const Render ours = render(c.file, 0.5, c.flip);
    ASSERT_EQ(ours.code, kpSuccess);
    EXPECT_TRUE(all_opaque(ours.pixels));
    // 0 and 163 lie left of the standing picture, 316 (164 + 152) and 479 right of it; row 135 is
    // the middle.
    for (int x : {0, 163, 316, 479}) {
      EXPECT_TRUE(is(kBlack, pixel(ours.pixels, kWidth, x, 135))) << x;
    }
    expect_quarters(ours.pixels, 164, 152, c.want);
  }
}

// A half turn must give the same arrangement as kpFlipBoth on quad.mp4.
TEST(Snapshot, TurnsUpsideDown) {
  const Render ours = render("quad_tag180.mp4", 0.5);
  ASSERT_EQ(ours.code, kpSuccess);
  expect_quarters(ours.pixels, 0, kWidth, {kWhite, kBlue, kGreen, kRed});
}

// One renderer keeps a still open across several snapshots, and a later time or going back to 0
// must give the same picture. The buffer starts zeroed, not marked.
TEST(Snapshot, RendersStillImagesRepeatedly) {
  auto renderer = make_renderer();
  kpMediaData data;
  ASSERT_EQ(renderer->MediaFileOpen(media("quad.png"), data, {}, 0), kpSuccess);
  for (double time : {0.0, 5.0, 0.0}) {
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
    ASSERT_EQ(renderer->MediaFileSnapshot(time, pixels.data(), kWidth, kHeight, nullptr, kpFlipNone,
                                          0, kpAlphaStraight),
              kpSuccess);
    expect_quarters(pixels, 0, kWidth, {kRed, kGreen, kBlue, kWhite});
  }
}

struct AlphaCase {
  kpAlphaType type;
  int red, alpha;
};

TEST(Snapshot, WritesAlphaAsAsked) {
  // Red at half opacity (alpha 128).
  const std::vector<AlphaCase> cases = {
      {kpAlphaStraight, 255, 128}, {kpAlphaPremultiplied, 128, 128}, {kpAlphaIgnore, 128, 255}};
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE(c.type);
    // 64 x 64 is the image's own size, so no scaling mixes the centre pixel with anything.
    const Render ours = render("alpha.png", 0, kpFlipNone, c.type, 64, 64);
    ASSERT_EQ(ours.code, kpSuccess);
    const Bgra p = pixel(ours.pixels, 64, 32, 32);
    EXPECT_NEAR(p.r, c.red, 1);
    EXPECT_EQ(p.g, 0);
    EXPECT_EQ(p.b, 0);
    EXPECT_NEAR(p.a, c.alpha, 1);
  }
}

// One renderer is opened, used and closed in turn with different files and output sizes, so none
// of its state may carry over between files. quad.png is 64 x 36, 16:9, so it fills 320 x 180.
TEST(Snapshot, OneRendererServesFilesAndSizesInTurn) {
  auto renderer = make_renderer();
  const std::vector<std::pair<std::string, std::pair<int, int>>> turns = {
      {"quad.mp4", {480, 270}},
      {"quad.png", {320, 180}},
      {"quad43.mp4", {480, 270}},
      {"quad.mp4", {480, 270}}};
  for (const auto& [file, size] : turns) {
    SCOPED_TRACE(file);
    kpMediaData data;
    ASSERT_EQ(renderer->MediaFileOpen(media(file), data, {}, 0), kpSuccess);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size.first) * size.second * 4);
    ASSERT_EQ(renderer->MediaFileSnapshot(0.2, pixels.data(), size.first, size.second, nullptr,
                                          kpFlipNone, 0, kpAlphaStraight),
              kpSuccess);
    // quad43.mp4 is letterboxed by an eighth of the width on each side: 480 / 8 = 60, matching the
    // 360-wide picture centred in 480.
    const int left = file == "quad43.mp4" ? size.first / 8 : 0;
    EXPECT_TRUE(is(kRed, pixel(pixels, size.first, left + 4, 4)));
    // With left 60 the bottom-right probe is at x 415, inside the picture that ends at column 419.
    EXPECT_TRUE(is(kWhite, pixel(pixels, size.first, size.first - left - 5, size.second - 5)));
    renderer->MediaFileClose(false);
  }
}

TEST(Snapshot, WritesExactlyTheOutputForAnySize) {
  // Bytes past the output must stay untouched, every output byte must be written. 646 x 360
  // holds the 640 x 360 picture unscaled 3 pixels from the left.
  const std::vector<std::pair<int, int>> sizes = {{1, 1},     {2, 1},     {1, 300},   {7, 3},
                                                  {486, 270}, {481, 270}, {646, 360}, {640, 361}};
  // Marker bytes after the output; any write past width * height * 4 changes one of them.
  constexpr std::size_t kGuard = 256;
  auto renderer = make_renderer();
  kpMediaData data;
  ASSERT_EQ(renderer->MediaFileOpen(media("quad.mp4"), data, {}, 0), kpSuccess);
  // The sizes cover single pixels, a one-column strip, odd small sizes, and sizes just off 16:9
  // that leave bars only a pixel or a few wide.
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    std::vector<std::uint8_t> pixels(size + kGuard, 0x5a);
    ASSERT_EQ(renderer->MediaFileSnapshot(0.5, pixels.data(), width, height, nullptr, kpFlipNone, 0,
                                          kpAlphaStraight),
              kpSuccess);
    EXPECT_TRUE(std::all_of(pixels.begin() + static_cast<std::ptrdiff_t>(size), pixels.end(),
                            [](std::uint8_t b) { return b == 0x5a; }));
    // Dropping the guard leaves only the output, whose alpha must all be 255.
    pixels.resize(size);
    EXPECT_TRUE(all_opaque(pixels));
  }
}

// Snapshots at four times run through the damaged stretch; every captured line must carry the
// library's "[kpAPI] " prefix, and no output at all also passes.
TEST(Snapshot, DamagedDataLeavesNoFfmpegChatterOnStandardError) {
  testing::internal::CaptureStderr();
  for (double time : {0.5, 1.0, 1.5, 1.9}) (void)render("damaged.mp4", time);
  const std::string err = testing::internal::GetCapturedStderr();
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("[kpAPI] ")) << line;
  }
}

// One refusal case: file and is_audio feed MediaFileOpen, the rest feed MediaFileSnapshot; buffer
// false passes a null pointer.
struct SnapshotRefusal {
  const char* what;
  const char* file;  // nullptr: nothing open
  int is_audio;
  int width, height;
  bool buffer;
  kpFlipMode flip;
  int reserved;
  kpAlphaType alpha;
  int code;
};

// Flip 4 and alpha 3 are integers cast outside the named values used here; "huge" asks for 2^20 x
// 2^20. The buffer is always only 16 x 16 x 4 bytes, so each refusal must come before anything is
// written.
TEST(Snapshot, RefusesWhatCannotBeRendered) {
  const std::vector<SnapshotRefusal> cases = {
      {"nothing open", nullptr, 0, 16, 16, true, kpFlipNone, 0, kpAlphaStraight, kpErrorNotOpen},
      {"audio flag", "clip.mp4", 1, 16, 16, true, kpFlipNone, 0, kpAlphaStraight, kpErrorNoVideo},
      {"audio only", "tone.wav", 0, 16, 16, true, kpFlipNone, 0, kpAlphaStraight, kpErrorNoVideo},
      {"zero size", "clip.mp4", 0, 0, 0, true, kpFlipNone, 0, kpAlphaStraight,
       kpErrorInvalidArgument},
      {"negative", "clip.mp4", 0, -4, 16, true, kpFlipNone, 0, kpAlphaStraight,
       kpErrorInvalidArgument},
      {"huge", "clip.mp4", 0, 1 << 20, 1 << 20, true, kpFlipNone, 0, kpAlphaStraight,
       kpErrorInvalidArgument},
      {"no buffer", "clip.mp4", 0, 16, 16, false, kpFlipNone, 0, kpAlphaStraight,
       kpErrorInvalidArgument},
      {"flip", "clip.mp4", 0, 16, 16, true, static_cast<kpFlipMode>(4), 0, kpAlphaStraight,
       kpErrorInvalidArgument},
      {"alpha", "clip.mp4", 0, 16, 16, true, kpFlipNone, 0, static_cast<kpAlphaType>(3),
       kpErrorInvalidArgument},
      {"reserved", "clip.mp4", 0, 16, 16, true, kpFlipNone, 1, kpAlphaStraight,
       kpErrorInvalidArgument},
  };
  for (const SnapshotRefusal& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh renderer per case keeps an earlier open from hiding kpErrorNotOpen.
    auto renderer = make_renderer();
    kpMediaData data;
    if (c.file != nullptr) {
      ASSERT_EQ(renderer->MediaFileOpen(media(c.file), data, {}, c.is_audio), kpSuccess);
    }
    std::vector<std::uint8_t> pixels(16 * 16 * 4);
    EXPECT_EQ(renderer->MediaFileSnapshot(0, c.buffer ? pixels.data() : nullptr, c.width, c.height,
                                          nullptr, c.flip, c.reserved, c.alpha),
              c.code);
  }
}

// After closing, even twice, a snapshot must report the same kpErrorNotOpen as a renderer that
// never opened anything.
TEST(Snapshot, ClosedFileCannotBeRendered) {
  auto renderer = make_renderer();
  kpMediaData data;
  ASSERT_EQ(renderer->MediaFileOpen(media("quad.png"), data, {}, 0), kpSuccess);
  renderer->MediaFileClose(false);
  renderer->MediaFileClose(false);  // closing twice is harmless
  std::vector<std::uint8_t> pixels(16 * 16 * 4);
  EXPECT_EQ(renderer->MediaFileSnapshot(0, pixels.data(), 16, 16, nullptr, kpFlipNone, 0,
                                        kpAlphaStraight),
            kpErrorNotOpen);
}

}  // namespace
