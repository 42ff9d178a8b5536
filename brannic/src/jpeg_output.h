// Writes one rendered frame (BGRA, four bytes per pixel) as a baseline JPEG
// file. Runs on a pool thread; touches nothing but the file it creates.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace qx::worker {

inline constexpr int kJpegQuality = 70;
inline constexpr std::size_t kJpegWriteBuffer = 8192;

enum class JpegErrorKind { kIo, kBadImageData, kZeroDimensions, kTooLarge, kEncoder };

struct JpegError {
  JpegErrorKind kind;
  std::error_code io{};        // kIo
  std::uint64_t given = 0;     // kBadImageData: bytes handed in
  std::uint64_t required = 0;  // kBadImageData: width * height * 4
  std::string detail{};        // kEncoder: the encoder's message; kTooLarge: the sizes

  std::string_view text() const;
  std::string diagnostic() const;
};

// Creates (or truncates) the file at `path` first, then checks the input:
// fewer than width*height*4 bytes fail with kBadImageData, a zero width or
// height with kZeroDimensions, a side above 65500 with kTooLarge; after any of
// these the file exists and is empty. Bytes beyond width*height*4 are ignored.
// Quality 70 with 2x2 chroma subsampling; the file is written through an
// 8,192-byte buffer. A failed write may leave a partial file behind.
[[nodiscard]] std::expected<void, JpegError> encode_jpeg(const std::string& path,
                                                         std::span<const std::uint8_t> pixels,
                                                         std::int32_t width, std::int32_t height);

}  // namespace qx::worker
