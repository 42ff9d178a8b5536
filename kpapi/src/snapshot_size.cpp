// Sizing of snapshot requests: how much of the requested box the visible
// area fills once insets and a quarter-turn rotation are applied.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kpapi/thumbnail_renderer.h"

namespace qx::kpapi {
namespace {

// Truncation toward zero that saturates instead of overflowing; NaN gives 0.
std::int64_t to_int32_saturated(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int64_t>(std::clamp(std::trunc(value), kMin, kMax));
}

// At least one pixel of visible extent, also when the difference is NaN.
double visible_extent(double side, float inset_sum) {
  const double extent = side - static_cast<double>(inset_sum);
  return std::isnan(extent) ? 1.0 : std::max(extent, 1.0);
}

std::uint64_t as_unsigned(std::int64_t value) {
  return static_cast<std::uint32_t>(value);
}

}  // namespace

SnapshotParams snapshot_params(const SnapshotRequest& request) {
  return SnapshotParams{.time = request.position,
                        .width = request.width,
                        .height = request.height,
                        .insets = request.insets,
                        .flip = request.flip,
                        .rotation = request.rotation,
                        .alpha = request.alpha,
                        .png = request.png};
}

ScaledSize scaled_snapshot_size(const SnapshotParams& params) {
  const double w = params.width;
  const double h = params.height;
  const bool quarter_turn = params.rotation == 90 || params.rotation == 270;
  const double box_w = quarter_turn ? h : w;
  const double box_h = quarter_turn ? w : h;
  // The inset sums are single precision, like the insets themselves.
  const float left_right = params.insets[0] + params.insets[2];
  const float top_bottom = params.insets[1] + params.insets[3];
  const double aw = visible_extent(box_w, left_right);
  const double ah = visible_extent(box_h, top_bottom);

  const double requested_ratio = w / h;
  const double visible_ratio = aw / ah;
  ScaledSize size;
  if (std::isnan(requested_ratio) || std::isnan(visible_ratio) ||
      requested_ratio <= visible_ratio) {
    size.width = params.width;
    size.height = to_int32_saturated(w * ah / aw + 0.5);
  } else {
    size.height = params.height;
    size.width = to_int32_saturated(h * aw / ah + 0.5);
  }
  if (size.width % 2 != 0) size.width += 1;
  return size;
}

std::expected<void, RenderError> check_snapshot_size(const SnapshotParams& params) {
  // Signed, as the library reads the sides: a negative side is its to refuse.
  if (params.width > kMaxJpegSide || params.height > kMaxJpegSide) {
    return std::unexpected(RenderError{fmt::format(
        "Requested dimensions should not exceed {} pixels, the largest side of a JPEG image",
        kMaxJpegSide)});
  }
  const ScaledSize size = scaled_snapshot_size(params);
  // Products in 64 bits: 32-bit products could wrap and let an oversized
  // request through.
  const std::uint64_t scaled = as_unsigned(size.width) * as_unsigned(size.height);
  const std::uint64_t requested = as_unsigned(params.width) * as_unsigned(params.height);
  if (scaled > requested) {
    return std::unexpected(RenderError{
        "Scaled dimensions should be less than or equal to the product of the requested "
        "dimensions"});
  }
  return {};
}

}  // namespace qx::kpapi
