// The JPEG step: file created first, input checks after it, baseline 4:2:0
// at quality 70 decoded back with the same library.
#include "jpeg_output.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace qx::worker {
namespace {

namespace fs = std::filesystem;

// 480x270 BGRA is 480 * 270 * 4 = 518,400 bytes, the size the short-input test undercuts by one.
constexpr int kWidth = 480;
constexpr int kHeight = 270;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Left half pure blue, right half pure red (BGRA).
std::vector<std::uint8_t> two_colour_frame(std::size_t extra = 0) {
  // Everything is filled with 0x55 first, so any extra bytes past the frame stay non-zero for the
  // trailing-bytes test; every frame byte is then overwritten.
  std::vector<std::uint8_t> pixels(kWidth * kHeight * 4 + extra, 0x55);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Four bytes per pixel in B, G, R, A order; "left" means x below 240.
      auto* p = &pixels[(y * kWidth + x) * 4];
      const bool left = x < kWidth / 2;
      p[0] = left ? 255 : 0;
      p[1] = 0;
      p[2] = left ? 0 : 255;
      p[3] = 255;
    }
  }
  return pixels;
}

struct Decoded {
  // subsampling starts at -1, which is not TJSAMP_420, so a failed header read cannot pass the
  // 4:2:0 check.
  int width = 0, height = 0, subsampling = -1;
  std::vector<std::uint8_t> rgb;
};

// Decodes to packed RGB, three bytes per pixel; a header that fails to parse leaves width and
// height at 0 and rgb empty.
Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded out;
  tjhandle handle = tjInitDecompress();
  int colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height,
                          &out.subsampling, &colorspace) == 0) {
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height,
                  TJPF_RGB, 0);
  }
  tjDestroy(handle);
  return out;
}

// Any 0xFF followed by the marker byte counts as a match. JPEG stuffs a zero after each 0xFF
// inside coded data, so coded bytes cannot produce these markers.
bool has_marker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == marker) return true;
  }
  return false;
}

// The first luminance quantizer: the standard table's 16 scaled for the
// quality (quality 70 gives 10).
int first_quantizer(const std::vector<std::uint8_t>& jpeg) {
  // The first table value sits five bytes after the 0xFF: two marker bytes, a two-byte length,
  // then the precision-and-table byte. At quality 70, libjpeg scales by 200 - 2 * 70 = 60 percent,
  // so 16 becomes (16 * 60 + 50) / 100 = 10.
  for (std::size_t i = 0; i + 5 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xdb) return jpeg[i + 5];
  }
  return -1;
}

class JpegOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the test program out of each other's folders.
    dir_ = fs::temp_directory_path() / ("jpeg_output_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "thumb.jpg").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(JpegOutputTest, WritesBaselineQuality70With420) {
  const auto pixels = two_colour_frame();
  ASSERT_TRUE(encode_jpeg(path_, pixels, kWidth, kHeight));

  const auto jpeg = read_file(path_);
  EXPECT_TRUE(has_marker(jpeg, 0xe0)) << "JFIF header";
  EXPECT_TRUE(has_marker(jpeg, 0xc0)) << "baseline frame";
  EXPECT_FALSE(has_marker(jpeg, 0xc2)) << "progressive frame";
  EXPECT_FALSE(has_marker(jpeg, 0xdd)) << "restart interval";
  EXPECT_EQ(first_quantizer(jpeg), 10);

  const auto decoded = decode(jpeg);
  EXPECT_EQ(decoded.width, kWidth);
  EXPECT_EQ(decoded.height, kHeight);
  EXPECT_EQ(decoded.subsampling, TJSAMP_420);
  // BGRA in: blue on the left, red on the right.
  const auto* left = &decoded.rgb[(135 * kWidth + 100) * 3];
  const auto* right = &decoded.rgb[(135 * kWidth + 380) * 3];
  EXPECT_LT(left[0], 30);
  EXPECT_GT(left[2], 225);
  EXPECT_GT(right[0], 225);
  EXPECT_LT(right[2], 30);
}

TEST_F(JpegOutputTest, ReplacesAnExistingFileAndIgnoresTrailingBytes) {
  ASSERT_TRUE(encode_jpeg(path_, two_colour_frame(), kWidth, kHeight));
  const auto exact = read_file(path_);
  // Junk three times the encoded size, so a write that did not truncate the file would leave bytes
  // behind.
  std::ofstream(path_, std::ios::binary) << std::string(exact.size() * 3, 'x');

  // Adds 4000 bytes beyond the frame, which must be ignored for the output to equal the first
  // file.
  ASSERT_TRUE(encode_jpeg(path_, two_colour_frame(4000), kWidth, kHeight));
  EXPECT_EQ(read_file(path_), exact);
}

TEST_F(JpegOutputTest, RefusedInputLeavesAnEmptyFile) {
  std::ofstream(path_) << "old thumbnail";
  auto pixels = two_colour_frame();
  // One byte short: 518,399 given against 518,400 required, as the diagnostic reports.
  pixels.pop_back();
  auto short_input = encode_jpeg(path_, pixels, kWidth, kHeight);
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().kind, JpegErrorKind::kBadImageData);
  EXPECT_EQ(short_input.error().diagnostic(), "BadImageData(given: 518399, required: 518400)");
  // The file is opened and emptied before the input is checked, so a refusal still replaces the
  // old thumbnail with an empty file.
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(fs::file_size(path_), 0u);

  std::ofstream(path_) << "old thumbnail";
  // A zero width is refused the same way, after the file has again been emptied.
  auto zero_width = encode_jpeg(path_, two_colour_frame(), 0, kHeight);
  ASSERT_FALSE(zero_width);
  EXPECT_EQ(zero_width.error().kind, JpegErrorKind::kZeroDimensions);
  EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(JpegOutputTest, MissingFolderIsAnIoError) {
  // Opening the output fails before any encoding, and the error keeps the system's error code.
  auto result =
      encode_jpeg((dir_ / "no-such-dir" / "t.jpg").string(), two_colour_frame(), kWidth, kHeight);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, JpegErrorKind::kIo);
  EXPECT_EQ(result.error().io, std::errc::no_such_file_or_directory);
}

// The encoder's limit is 65500, below what a JPEG file's 16-bit sizes hold.
TEST_F(JpegOutputTest, SideAboveTheEncodersLimitIsRefused) {
  // Zero-filled and large enough for the widest case, 65536x1, so that each refusal is about size
  // and not about short input.
  std::vector<std::uint8_t> pixels(65536 * 4);
  for (const auto& [width, height] :
       {std::pair{65501, 1}, std::pair{1, 65501}, std::pair{65535, 1}, std::pair{65536, 1}}) {
    auto result = encode_jpeg(path_, pixels, width, height);
    ASSERT_FALSE(result) << width << "x" << height;
    EXPECT_EQ(result.error().kind, JpegErrorKind::kTooLarge) << width << "x" << height;
  }
  // Exactly 65500 is accepted on either side.
  EXPECT_TRUE(encode_jpeg(path_, pixels, 65500, 1));
  EXPECT_TRUE(encode_jpeg(path_, pixels, 1, 65500));
}

}  // namespace
}  // namespace qx::worker
