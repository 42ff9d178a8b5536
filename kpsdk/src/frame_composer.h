// Draws a decoded frame into a caller's BGRA output: scaled to fit, turned, mirrored, centred.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "failure.h"
#include "ffmpeg_handles.h"
#include "kpAPI.h"

namespace kp {

class FrameComposer {
 public:
  // Draws `frame`, whose pixels have the aspect ratio `sample_aspect` (0/1 when unknown), turned
  // by `rotation` clockwise degrees (rounded to a quarter turn) and then mirrored by `flip` into
  // `pixels`, an output of `width` x `height` pixels (both positive).
  [[nodiscard]] std::expected<void, Failure> compose(const AVFrame& frame, AVRational sample_aspect,
                                                     int rotation, kpFlipMode flip,
                                                     kpAlphaType alpha, std::uint8_t* pixels,
                                                     int width, int height);

 private:
  // What a scaler is made for; a new one is made only when this changes.
  struct ScalerKey {
    int source_width = 0;
    int source_height = 0;
    int source_format = -1;
    int target_width = 0;
    int target_height = 0;
    int colorspace = -1;
    bool full_range = false;
    bool operator==(const ScalerKey&) const = default;
  };

  // The scratch is kept between requests only up to this size (ordinary thumbnails need well
  // under 1 MiB): one huge request must not hold its frame for the rest of the process's life.
  static constexpr std::size_t kKeptScratchBytes = 16 * 1024 * 1024;

  [[nodiscard]] std::expected<SwsContext*, Failure> scaler_for(const ScalerKey& key);
  void release_large_scratch();

  ScalerHandle scaler_;
  ScalerKey scaler_key_;
  std::vector<std::uint8_t> scratch_;  // the scaled picture before it is placed, turned, mirrored
};

}  // namespace kp
