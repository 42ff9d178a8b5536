// Where a picture goes in an output frame: fitted with its aspect ratio kept, centred.
#pragma once

namespace kp {

struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Fits a picture whose display aspect ratio (width / height) is `aspect` into an output of
// `width` x `height` pixels (both positive). The picture is at least one pixel in each direction.
// A non-finite or non-positive aspect fills the output.
[[nodiscard]] Placement fit(double aspect, int width, int height);

// Display aspect ratio of a `width` x `height` frame with sample aspect ratio `sar_num`/`sar_den`
// (ignored unless both are positive), turned by `rotation` clockwise degrees.
[[nodiscard]] double display_aspect(int width, int height, int sar_num, int sar_den, int rotation);

}  // namespace kp
