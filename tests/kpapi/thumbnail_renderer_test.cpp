// The renderer binding: the size check, the audio rule, and the calls into
// the real rendering library on small media files made with ffmpeg.
#include "kpapi/thumbnail_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>

namespace qx::kpapi {
namespace {

namespace fs = std::filesystem;

// The expected refusal texts are compared in full against the error's text in ScalesAndChecks.
constexpr const char* kScaledRefusal =
    "Scaled dimensions should be less than or equal to the product of the requested dimensions";
constexpr const char* kSideRefusal =
    "Requested dimensions should not exceed 65500 pixels, the largest side of a JPEG image";

// One row of the size table: the requested box, its rotation and insets, the scaled size the rows
// expect, and whether check_snapshot_size refuses it.
struct SizeCase {
  const char* name;
  std::int32_t width, height, rotation;
  std::array<float, 4> insets;  // left, top, right, bottom
  std::int64_t scaled_width, scaled_height;
  // The test requires a refusal exactly when this is non-null, and when it is set, the refusal
  // text must equal it.
  const char* refusal;  // null when the size passes
};

// gtest prints a failing parameter through this overload, so failures show the row's name instead
// of raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

// A quiet NaN feeds the row that expects a NaN inset to leave a frame 2 pixels wide.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Some rows show how the scaled size moves. An odd width of 481 becomes 482 and is refused. A zero
// height gives 0×0 with no refusal. Quarter and three-quarter turns expect 152×270, while a half
// turn keeps 480×270. Insets of 40 on each side narrow 480 to 400.
const SizeCase kSizeCases[] = {
    {"exact_box", 480, 270, 0, {0, 0, 0, 0}, 480, 270, nullptr},
    {"odd_width_refused", 481, 270, 0, {0, 0, 0, 0}, 482, 270, kScaledRefusal},
    {"side_insets_narrow_the_frame", 480, 270, 0, {40, 0, 40, 0}, 400, 270, nullptr},
    {"top_insets_lower_the_frame", 480, 270, 0, {0, 35, 0, 35}, 480, 200, nullptr},
    {"zero_box", 0, 0, 0, {0, 0, 0, 0}, 0, 0, nullptr},
    {"odd_width_zero_height", 481, 0, 0, {0, 0, 0, 0}, 0, 0, nullptr},
    {"quarter_turn_exchanges_sides", 480, 270, 90, {0, 0, 0, 0}, 152, 270, nullptr},
    {"three_quarter_turn", 480, 270, 270, {0, 0, 0, 0}, 152, 270, nullptr},
    {"half_turn_keeps_sides", 480, 270, 180, {0, 0, 0, 0}, 480, 270, nullptr},
    {"insets_wider_than_box", 480, 270, 0, {400, 0, 400, 0}, 2, 270, nullptr},
    {"nan_inset_counts_as_one_pixel", 480, 270, 0, {kNaN, 0, 0, 0}, 2, 270, nullptr},
    {"negative_width_refused", -2, 2, 0, {0, 0, 0, 0}, -2, -3, kScaledRefusal},
    {"widest_jpeg_side", 65500, 2, 0, {0, 0, 0, 0}, 65500, 2, nullptr},
    {"width_above_jpeg_side", 65501, 2, 0, {0, 0, 0, 0}, 65502, 2, kSideRefusal},
    {"widest_16_bit_width", 65535, 2, 0, {0, 0, 0, 0}, 65536, 2, kSideRefusal},
    {"tallest_jpeg_side", 2, 65500, 0, {0, 0, 0, 0}, 2, 65500, nullptr},
    {"height_above_jpeg_side", 2, 65501, 0, {0, 0, 0, 0}, 2, 65501, kSideRefusal},
    {"tallest_16_bit_height", 2, 65535, 0, {0, 0, 0, 0}, 2, 65535, kSideRefusal},
    // Read signed, as the library reads it: a negative side is the library's to refuse.
    {"negative_height_left_to_the_library", 0, -2, 0, {0, 0, 0, 0}, 0, 0, nullptr},
};

class SnapshotSizeTest : public testing::TestWithParam<SizeCase> {};

// Each row is checked twice: scaled_snapshot_size must give the expected numbers, and
// check_snapshot_size must pass or refuse to match them.
TEST_P(SnapshotSizeTest, ScalesAndChecks) {
  const SizeCase& c = GetParam();
  const SnapshotParams params{
      .width = c.width, .height = c.height, .insets = c.insets, .rotation = c.rotation};
  const ScaledSize size = scaled_snapshot_size(params);
  EXPECT_EQ(size.width, c.scaled_width);
  EXPECT_EQ(size.height, c.scaled_height);
  const auto checked = check_snapshot_size(params);
  EXPECT_EQ(checked.has_value(), c.refusal == nullptr);
  if (!checked && c.refusal != nullptr) {
    EXPECT_EQ(checked.error().text(), c.refusal);
  }
}

// Test names come from the row's name field, which holds only identifier characters as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(Rows, SnapshotSizeTest, testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both lists pin the rule. A bare ".mp3" and a full path are audio. Upper case, a trailing space,
// a later ".mp4", an empty path and a name without a dot are not.
TEST(AudioPathTest, EndsWithAnAudioExtension) {
  for (const char* path : {"a.caf", "a.aac", "a.aifc", "a.aiff", "a.midi", "a.mp3", "a.m4a",
                           "/x/y.wav", "a.mpa", "a.wma", "a.mid", "a.aif", ".mp3"}) {
    EXPECT_TRUE(is_audio_path(path)) << path;
  }
  for (const char* path : {"a.WAV", "a.mp4", "a.wav.mp4", "mp3", "", "a.mp3 ", "a.flac"}) {
    EXPECT_FALSE(is_audio_path(path)) << path;
  }
}

// Media made once per run with the ffmpeg CLI.
class RendererTest : public testing::Test {
 protected:
  // A folder named after the process id keeps parallel test programs from sharing files. Both
  // clips are made once, by one shell command joined with &&.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("kpapi_test_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string d = dir_->string();
    const std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 2 "
        "-pix_fmt yuv420p -c:v libx264 " +
        d +
        "/clip.mp4 && "
        "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -ac 2 " +
        d + "/tone.wav";
    // If ffmpeg is missing or fails, this stops the suite setup and the tests do not get their
    // media.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  // Each test gets a fresh renderer built on the media folder, so a refusal in one test cannot
  // leave a file open for the next.
  void SetUp() override {
    auto made = new_thumbnail_renderer((*dir_).string());
    ASSERT_TRUE(made) << made.error().text();
    renderer_ = std::move(*made);
  }

  static std::string media(const char* name) { return (*dir_ / name).string(); }
  static SnapshotRequest request(const std::string& input, std::int32_t width,
                                 std::int32_t height) {
    // Position 1.0 falls inside both the 2-second clip and the 1-second tone.
    return SnapshotRequest{.input = input, .position = 1.0f, .width = width, .height = height};
  }

  static fs::path* dir_;
  std::unique_ptr<ThumbnailRenderer> renderer_;
};

fs::path* RendererTest::dir_ = nullptr;

// Captures standard error because the renderer reports the snapshot's byte count there.
TEST_F(RendererTest, VideoGivesItsPropertiesAndAFullFrame) {
  testing::internal::CaptureStderr();
  auto result = take_snapshot(*renderer_, request(media("clip.mp4"), 480, 270));
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(result.media);
  EXPECT_EQ(result.media->width, 640u);
  EXPECT_EQ(result.media->height, 360u);
  EXPECT_FLOAT_EQ(result.media->fps, 25.0f);
  EXPECT_NEAR(result.media->duration, 2.0f, 0.1f);
  EXPECT_EQ(result.media->codec, "h264");
  ASSERT_TRUE(result.bitmap);
  EXPECT_EQ(result.bitmap->pixels.size, 480u * 270u * 4u);
  EXPECT_EQ(result.bitmap->width, 480);
  EXPECT_EQ(result.bitmap->height, 270);
  // 518400 is 480 × 270 × 4, the byte size checked above: four bytes per pixel of the requested
  // box.
  EXPECT_NE(err.find("snapshot is 518400\n"), std::string::npos) << err;
}

TEST_F(RendererTest, AudioIsOpenedButNotRendered) {
  testing::internal::CaptureStderr();
  auto result = take_snapshot(*renderer_, request(media("tone.wav"), 480, 270));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.media);
  EXPECT_EQ(result.media->audio_channels, 2u);
  EXPECT_FALSE(result.bitmap);
  // Audio opens and reports its channels, but no snapshot is attempted, so no size line appears.
  EXPECT_EQ(err.find("snapshot is"), std::string::npos) << err;
}

TEST_F(RendererTest, MissingFileIsNotOpened) {
  const std::string path = media("missing \"x\".mp4");
  testing::internal::CaptureStderr();
  auto opened = renderer_->MediaFileOpen(path, {}, false);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(opened);
  // The returned error and the line written to the library's log must carry the same text, with
  // the path as given.
  const std::string text = "Failed to open media file: " + path + ", Error: 3";
  EXPECT_EQ(opened.error().text(), text);
  EXPECT_NE(err.find(text), std::string::npos) << "sent to the library's log: " << err;

  testing::internal::CaptureStderr();
  auto result = take_snapshot(*renderer_, request(path, 480, 270));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result.media);
  EXPECT_FALSE(result.bitmap);
  EXPECT_NE(line.find("error opening media file: \"Failed to open media file: "),
            std::string::npos);
  // In the renderer's own line the quotes in the path appear escaped with backslashes.
  EXPECT_NE(line.find("missing \\\"x\\\".mp4"), std::string::npos) << line;
}

// Every refusal must still report the opened media and no bitmap. The final snapshot shows that
// the renderer works again afterwards.
TEST_F(RendererTest, RefusedSnapshotsStillCloseAndKeepTheRendererUsable) {
  struct Refusal {
    std::int32_t width;
    std::uint8_t png;
    const char* text;
  };
  for (const Refusal& r :
       {Refusal{481, 0, "Scaled dimensions should be less than or equal to the product"},
        Refusal{481, 1, "Scaled dimensions should be less than or equal to the product"},
        Refusal{480, 1, "kpThumbnailRenderer does not support generating snapshot in PNG format"},
        Refusal{65502, 0, "Requested dimensions should not exceed 65500 pixels"},
        Refusal{0, 0, "Failed to generate snapshot"}}) {
    // A width of 0 also gets a height of 0, the zero box that opens but yields the library's
    // generic failure text.
    auto req = request(media("clip.mp4"), r.width, r.width == 0 ? 0 : 270);
    req.png = r.png;
    testing::internal::CaptureStderr();
    auto result = take_snapshot(*renderer_, std::move(req));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.media);
    EXPECT_FALSE(result.bitmap);
    EXPECT_NE(err.find(std::string("error taking snapshot: \"") + r.text), std::string::npos)
        << err;
  }
  EXPECT_TRUE(take_snapshot(*renderer_, request(media("clip.mp4"), 480, 270)).bitmap);
}

// The bytes after the embedded NUL are ignored, so the open finds clip.mp4 itself.
TEST_F(RendererTest, PathIsCutAtItsFirstNul) {
  const std::string path = media("clip.mp4") + std::string(1, '\0') + "ignored";
  auto opened = renderer_->MediaFileOpen(path, {}, false);
  ASSERT_TRUE(opened) << opened.error().text();
  renderer_->MediaFileClose();
}

}  // namespace
}  // namespace qx::kpapi
