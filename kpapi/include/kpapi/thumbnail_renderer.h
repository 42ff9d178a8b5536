// The binding to the rendering library: the one class that owns a library
// renderer, the size check of snapshot requests, and take_snapshot, the
// worker's one call per request. Single-threaded: one request at a time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kpapi/snapshot_request.h"

class kpThumbnailRenderer;

namespace qx::kpapi {

struct SnapshotParams {
  double time = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::array<float, 4> insets{};  // left, top, right, bottom
  std::uint8_t flip = 0;
  std::int32_t rotation = 0;
  std::uint8_t alpha = 0;
  std::uint8_t png = 0;
};

[[nodiscard]] SnapshotParams snapshot_params(const SnapshotRequest& request);

struct RenderMediaInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0;
  float duration = 0;
  std::uint32_t audio_channels = 0;
  std::string codec{};
  std::string artist{};
  std::string title{};
  std::int32_t rotation = 0;
  std::int32_t content_type = 0;
  bool has_alpha = false;
};

// A failure of the binding or the library, as one text.
struct RenderError {
  std::string message;

  [[nodiscard]] const std::string& text() const { return message; }
  // The text in double quotes with quotes and backslashes escaped.
  [[nodiscard]] std::string diagnostic() const;
};

// Pixels as the library wrote them: BGRA, four bytes per pixel, row after row.
struct PixelBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;

  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// The frame size the request asks for once its insets and rotation are taken
// into account: the requested box shrunk to the visible area's aspect ratio,
// with an even width.
struct ScaledSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
[[nodiscard]] ScaledSize scaled_snapshot_size(const SnapshotParams& params);

// Refuses a request with a width or height above kMaxJpegSide, then one whose
// scaled size holds more pixels than width x height (both read as unsigned);
// every odd width with a height above 0 is refused.
[[nodiscard]] std::expected<void, RenderError> check_snapshot_size(const SnapshotParams& params);

// Owns one library renderer for the life of the worker. Every failure the
// binding raises itself is also sent to the library's log as an error.
class ThumbnailRenderer {
 public:
  virtual ~ThumbnailRenderer();
  ThumbnailRenderer(const ThumbnailRenderer&) = delete;
  ThumbnailRenderer& operator=(const ThumbnailRenderer&) = delete;

  // Opens `path` (up to its first NUL) and reads its properties. After a
  // failure no file is left open. Texts that are not UTF-8 fail the open.
  [[nodiscard]] std::expected<RenderMediaInfo, RenderError> MediaFileOpen(
      std::string_view path, const std::vector<RenderEffect>& effects, bool audio);

  // Renders one frame of the open file: size check, then width x height x 4
  // bytes from the library. PNG output is refused.
  [[nodiscard]] std::expected<PixelBuffer, RenderError> MediaFileSnapshot(
      const SnapshotParams& params) const;

  // Closes the file opened last.
  void MediaFileClose();

 private:
  friend std::expected<std::unique_ptr<ThumbnailRenderer>, RenderError> new_thumbnail_renderer(
      const std::string& resource_path);
  explicit ThumbnailRenderer(kpThumbnailRenderer* renderer) : renderer_(renderer) {}

  kpThumbnailRenderer* renderer_ = nullptr;  // owned; destroyed through its virtual destructor
};

// Creates the library renderer with the resource folder (the library keeps
// its own copy of the path). Fails only when the library throws while it is
// being built; the worker cannot serve without it.
[[nodiscard]] std::expected<std::unique_ptr<ThumbnailRenderer>, RenderError> new_thumbnail_renderer(
    const std::string& resource_path);

// True when `path` ends with one of the audio extensions (case-sensitive).
[[nodiscard]] bool is_audio_path(std::string_view path);

struct SnapshotBitmap {
  PixelBuffer pixels;
  std::int32_t width = 0;  // as requested, not as reported by the library
  std::int32_t height = 0;
};

struct SnapshotResult {
  std::optional<RenderMediaInfo> media;  // absent: the file could not be opened
  std::optional<SnapshotBitmap> bitmap;  // absent: audio, or no frame rendered
};

// Open, snapshot unless the input is audio, close. Never fails: failures are
// written to standard error and leave their part of the result absent.
[[nodiscard]] SnapshotResult take_snapshot(ThumbnailRenderer& renderer, SnapshotRequest request);

}  // namespace qx::kpapi
