#include "jpeg_output.h"

#include <fmt/format.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "kpapi/snapshot_request.h"

namespace qx::worker {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct TjDestroyer {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroyer>;

struct TjFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjFree>;

std::unexpected<JpegError> io_error(int err) {
  return std::unexpected(
      JpegError{.kind = JpegErrorKind::kIo, .io = std::error_code(err, std::generic_category())});
}

std::unexpected<JpegError> encoder_error(void* handle) {
  return std::unexpected(
      JpegError{.kind = JpegErrorKind::kEncoder, .detail = tjGetErrorStr2(handle)});
}

// Writes the whole encoded image through the fixed write buffer and closes
// the file, reporting the first failure (a close can fail too on a full disk).
std::expected<void, JpegError> write_and_close(File file, const unsigned char* data,
                                               unsigned long size) {
  if (size > 0 && std::fwrite(data, 1, size, file.get()) != size) return io_error(errno);
  if (std::fclose(file.release()) != 0) return io_error(errno);
  return {};
}

}  // namespace

std::string_view JpegError::text() const {
  switch (kind) {
    case JpegErrorKind::kIo:
      return "failed writing the JPEG file";
    case JpegErrorKind::kBadImageData:
      return "image data is shorter than width * height * 4 bytes";
    case JpegErrorKind::kZeroDimensions:
      return "image width or height is zero";
    case JpegErrorKind::kTooLarge:
      return "image is too large for a JPEG file";
    case JpegErrorKind::kEncoder:
      return "the JPEG encoder failed";
  }
  return "unknown JPEG error";
}

std::string JpegError::diagnostic() const {
  switch (kind) {
    case JpegErrorKind::kIo:
      return fmt::format("Io({})", io.message());
    case JpegErrorKind::kBadImageData:
      return fmt::format("BadImageData(given: {}, required: {})", given, required);
    case JpegErrorKind::kZeroDimensions:
      return "ZeroDimensions";
    case JpegErrorKind::kTooLarge:
      return fmt::format("TooLarge({})", detail);
    case JpegErrorKind::kEncoder:
      return fmt::format("Encoder({})", detail);
  }
  return "Unknown";
}

std::expected<void, JpegError> encode_jpeg(const std::string& path,
                                           std::span<const std::uint8_t> pixels, std::int32_t width,
                                           std::int32_t height) {
  // The file comes first, so a refused image still leaves an empty file.
  // Declared before the file: the stream uses it until it is closed.
  char write_buffer[kJpegWriteBuffer];
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return io_error(errno);
  if (std::setvbuf(file.get(), write_buffer, _IOFBF, sizeof write_buffer) != 0) {
    return io_error(errno);
  }

  // The sizes arrive as the bits of unsigned protocol values.
  const std::uint64_t w = static_cast<std::uint32_t>(width);
  const std::uint64_t h = static_cast<std::uint32_t>(height);
  const std::uint64_t required = w * h * 4;
  if (pixels.size() < required) {
    return std::unexpected(JpegError{
        .kind = JpegErrorKind::kBadImageData, .given = pixels.size(), .required = required});
  }
  if (w == 0 || h == 0) return std::unexpected(JpegError{.kind = JpegErrorKind::kZeroDimensions});
  // The encoder's own limit, below the 16 bits a JPEG file could hold.
  if (w > kpapi::kMaxJpegSide || h > kpapi::kMaxJpegSide) {
    return std::unexpected(
        JpegError{.kind = JpegErrorKind::kTooLarge, .detail = fmt::format("{}x{}", w, h)});
  }

  TjHandle encoder(tjInitCompress());
  if (!encoder) return encoder_error(nullptr);
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  // Baseline (no progressive flag), standard Huffman tables, 4:2:0.
  const int rc =
      tjCompress2(encoder.get(), pixels.data(), static_cast<int>(w), 0, static_cast<int>(h),
                  TJPF_BGRA, &raw, &size, TJSAMP_420, kJpegQuality, 0);
  TjBuffer encoded(raw);
  if (rc != 0) return encoder_error(encoder.get());
  return write_and_close(std::move(file), encoded.get(), size);
}

}  // namespace qx::worker
