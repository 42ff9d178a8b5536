// Operations on 4-byte blue-green-red-alpha pixel rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kpAPI.h"
#include "layout.h"

namespace kp {

// A rectangle of pixels in memory; `stride` is the distance between rows in bytes.
struct PixelRect {
  std::uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0;
  int height = 0;
};

// Paints every pixel of the `width` x `height` output outside `picture` opaque black.
void fill_outside(std::uint8_t* pixels, int width, int height, const Placement& picture);

// Copies `source` into `target`, turning it by `rotation` clockwise degrees (0, 90, 180 or 270)
// and then mirroring it by `flip`. REQUIRES: `target` has the turned size of `source`.
void copy_turned(const PixelRect& source, int rotation, kpFlipMode flip, const PixelRect& target);

// Brings straight-alpha pixels into the form `alpha` asks for.
void apply_alpha(const PixelRect& pixels, kpAlphaType alpha);

}  // namespace kp
