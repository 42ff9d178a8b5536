/*
 * Pixel steps of composing into a BGRA buffer: painting the area around a placed picture opaque
 * black, copying a picture into place while turning and mirroring it, and converting straight
 * alpha. Each step walks rows by a stride, so source or target may be a sub-rectangle of a larger
 * buffer.
 */
#include "pixels.h"

#include <algorithm>
#include <cstring>

namespace kp {
namespace {

constexpr std::uint8_t kOpaqueBlack[4] = {0, 0, 0, 255};

// A count of 0 writes nothing, as happens when the picture touches the output's left or right
// edge.
void fill_black(std::uint8_t* start, int count) {
  for (int i = 0; i < count; ++i)
    std::memcpy(start + 4 * static_cast<std::ptrdiff_t>(i), kOpaqueBlack, 4);
}

std::uint8_t scaled(std::uint8_t colour, std::uint8_t alpha) {
  // Rounds colour * alpha / 255 to the nearest value: colour 255 at alpha 128 gives (32640 + 127)
  // / 255 = 128.
  return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

}  // namespace

void fill_outside(std::uint8_t* pixels, int width, int height, const Placement& picture) {
  const std::ptrdiff_t stride = 4 * static_cast<std::ptrdiff_t>(width);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = pixels + y * stride;
    // Rows above or below the picture are black throughout; other rows only left and right of it.
    if (y < picture.y || y >= picture.y + picture.height) {
      fill_black(row, width);
      continue;
    }
    fill_black(row, picture.x);
    const int right = picture.x + picture.width;
    fill_black(row + 4 * static_cast<std::ptrdiff_t>(right), width - right);
  }
}

void copy_turned(const PixelRect& source, int rotation, kpFlipMode flip, const PixelRect& target) {
  // Without a turn or flip, both rectangles have the same size, so whole rows are copied.
  if (rotation == 0 && flip == kpFlipNone) {
    const std::size_t row = 4 * static_cast<std::size_t>(target.width);
    for (int y = 0; y < target.height; ++y) {
      std::memcpy(target.data + y * target.stride, source.data + y * source.stride, row);
    }
    return;
  }
  const bool mirror_x = flip == kpFlipHorizontal || flip == kpFlipBoth;
  const bool mirror_y = flip == kpFlipVertical || flip == kpFlipBoth;
  const int last_x = source.width - 1;
  const int last_y = source.height - 1;
  for (int y = 0; y < target.height; ++y) {
    // The flip is undone first: mirrored target coordinates name a pixel of the turned picture.
    const int ty = mirror_y ? target.height - 1 - y : y;
    std::uint8_t* out = target.data + y * target.stride;
    for (int x = 0; x < target.width; ++x) {
      const int tx = mirror_x ? target.width - 1 - x : x;
      // (tx, ty) is the pixel of the turned picture; find where it sits in the source.
      int sx = tx;
      int sy = ty;
      switch (rotation) {
        case 90:
          // For a clockwise quarter turn, the pixel at (tx, ty) comes from source column ty and
          // row last_y - tx. In a 3x2 source, target (0,0) reads source (0,1), the bottom-left
          // pixel.
          sx = ty;
          sy = last_y - tx;
          break;
        case 180:
          sx = last_x - tx;
          sy = last_y - ty;
          break;
        case 270:
          sx = last_x - ty;
          sy = tx;
          break;
        default:
          break;
      }
      std::memcpy(out + 4 * static_cast<std::ptrdiff_t>(x),
                  source.data + sy * source.stride + 4 * static_cast<std::ptrdiff_t>(sx), 4);
    }
  }
}

void apply_alpha(const PixelRect& pixels, kpAlphaType alpha) {
  // The scaler's output is already straight alpha, so it is left unchanged.
  if (alpha == kpAlphaStraight) return;
  for (int y = 0; y < pixels.height; ++y) {
    std::uint8_t* p = pixels.data + y * pixels.stride;
    for (int x = 0; x < pixels.width; ++x, p += 4) {
      const std::uint8_t a = p[3];
      // Fully opaque pixels are unchanged by premultiplication and so are skipped.
      if (a == 255) continue;
      p[0] = scaled(p[0], a);
      p[1] = scaled(p[1], a);
      p[2] = scaled(p[2], a);
      // Composited onto black, the premultiplied colour is the final colour.
      if (alpha == kpAlphaIgnore) p[3] = 255;
    }
  }
}

}  // namespace kp
