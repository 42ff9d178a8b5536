/*
 * Computes where a picture of a given display aspect ratio sits inside an output, fitted and
 * centred. display_aspect produces the ratio that fit consumes.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>

namespace kp {

Placement fit(double aspect, int width, int height) {
  if (!std::isfinite(aspect) || aspect <= 0) return {0, 0, width, height};
  Placement placed;
  // A picture relatively wider than the output takes the full width. For example, aspect 2 in a
  // 400x300 output gives 400x200 at y 50.
  if (aspect * height >= width) {
    placed.width = width;
    placed.height = std::clamp(static_cast<int>(std::lround(width / aspect)), 1, height);
  } else {
    placed.height = height;
    placed.width = std::clamp(static_cast<int>(std::lround(height * aspect)), 1, width);
  }
  placed.x = (width - placed.width) / 2;
  placed.y = (height - placed.height) / 2;
  return placed;
}

double display_aspect(int width, int height, int sar_num, int sar_den, int rotation) {
  if (width <= 0 || height <= 0) return 0;
  double aspect = static_cast<double>(width) / height;
  if (sar_num > 0 && sar_den > 0) aspect *= static_cast<double>(sar_num) / sar_den;
  // A quarter turn swaps the sides, so the ratio inverts.
  return rotation == 90 || rotation == 270 ? 1.0 / aspect : aspect;
}

}  // namespace kp
