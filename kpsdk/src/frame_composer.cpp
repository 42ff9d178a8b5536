/*
 * Draws one decoded frame into a caller's BGRA buffer. compose fits the frame's display aspect
 * into the output, gets a libswscale context from scaler_for keyed by source size, format, target
 * size, colorspace and range, and scales either straight into the output or into scratch_. From
 * scratch_, copy_turned turns and mirrors the picture into place. Premultiplication of alpha, when
 * the source format has it, and black borders come after scaling. scaler_ and scratch_ persist
 * between calls, so calls on one composer must not overlap.
 */
#include "frame_composer.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "layout.h"
#include "pixels.h"

namespace kp {
namespace {

// Rounds any angle, negative ones included, to the nearest quarter turn: -90 normalises to 270,
// giving 3 turns; 44 gives 0 turns, 45 gives 1, and 315 gives 4 % 4 = 0.
int quarter_turns(int rotation) {
  const int normalised = ((rotation % 360) + 360) % 360;
  return ((normalised + 45) / 90) % 4;
}

// The YUVJ formats mean full range whatever color_range says; any other format follows the frame's
// range flag, with an unspecified range taken as limited.
bool is_full_range(const AVFrame& frame) {
  switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return frame.color_range == AVCOL_RANGE_JPEG;
  }
}

// Colour matrix settings only make sense for formats with at least three components that are
// neither RGB nor palette; grey formats with one component are skipped.
bool is_yuv(const AVPixFmtDescriptor* descriptor) {
  return descriptor != nullptr && descriptor->nb_components >= 3 &&
         (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0;
}

}  // namespace

std::expected<SwsContext*, Failure> FrameComposer::scaler_for(const ScalerKey& key) {
  // The cached context is reused only on an exact key match; any change, even of range alone,
  // builds a new one, and reset frees the old one.
  if (scaler_ && key == scaler_key_) return scaler_.get();
  scaler_.reset(sws_getContext(key.source_width, key.source_height,
                               static_cast<AVPixelFormat>(key.source_format), key.target_width,
                               key.target_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                               nullptr));
  // On failure scaler_ is empty and scaler_key_ still holds the old key, so the next call cannot
  // match and tries again.
  if (!scaler_) {
    return std::unexpected(
        Failure{kpErrorScaleFailed,
                std::string("no scaler from ") +
                    av_get_pix_fmt_name(static_cast<AVPixelFormat>(key.source_format))});
  }
  scaler_key_ = key;
  // The source matrix comes from the frame's colorspace and range; the BGRA side uses the default
  // matrix at full range, with brightness 0 and contrast and saturation 1.0 in 16.16 fixed point.
  if (is_yuv(av_pix_fmt_desc_get(static_cast<AVPixelFormat>(key.source_format)))) {
    const int* coefficients = sws_getCoefficients(key.colorspace);
    (void)sws_setColorspaceDetails(scaler_.get(), coefficients, key.full_range ? 1 : 0,
                                   sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  return scaler_.get();
}

void FrameComposer::release_large_scratch() {
  if (scratch_.capacity() > kKeptScratchBytes) std::vector<std::uint8_t>().swap(scratch_);
}

std::expected<void, Failure> FrameComposer::compose(const AVFrame& frame, AVRational sample_aspect,
                                                    int rotation, kpFlipMode flip,
                                                    kpAlphaType alpha, std::uint8_t* pixels,
                                                    int width, int height) {
  // Turning happens after scaling, so a sideways picture is scaled with its placement's sides
  // swapped. For example, a 1920x1080 frame turned 90 in a 400x400 output has aspect 0.5625, is
  // placed 225x400 at x 87, and is scaled to 400x225.
  const int turns = quarter_turns(rotation);
  const int degrees = 90 * turns;
  const bool sideways = turns % 2 == 1;
  const Placement picture =
      fit(display_aspect(frame.width, frame.height, sample_aspect.num, sample_aspect.den, degrees),
          width, height);
  const ScalerKey key{frame.width,
                      frame.height,
                      frame.format,
                      sideways ? picture.height : picture.width,
                      sideways ? picture.width : picture.height,
                      frame.colorspace,
                      is_full_range(frame)};
  const auto scaler = scaler_for(key);
  if (!scaler) return std::unexpected(scaler.error());

  const std::ptrdiff_t stride = 4 * static_cast<std::ptrdiff_t>(width);
  const PixelRect target{pixels + picture.y * stride + 4 * static_cast<std::ptrdiff_t>(picture.x),
                         stride, picture.width, picture.height};
  // The scaler writes straight into the output only when the picture spans whole output rows:
  // its vector code may round a row up to several pixels, which it keeps inside the stride but
  // not inside a picture that ends before the row does.
  const bool direct = degrees == 0 && flip == kpFlipNone && picture.width == width;
  PixelRect scaled = target;
  if (!direct) {
    constexpr std::ptrdiff_t kRowAlign = 64;
    constexpr std::size_t kSlack = 64;
    // Scratch rows are padded to a multiple of 64 bytes, and kSlack bytes follow the last row to
    // hold the scaler's rounded-up writes. For example, 225 pixels are 900 bytes, padded to 960.
    const std::ptrdiff_t row =
        (4 * static_cast<std::ptrdiff_t>(key.target_width) + kRowAlign - 1) / kRowAlign * kRowAlign;
    // resize keeps earlier capacity, so repeated requests of similar size reuse one allocation.
    scratch_.resize(static_cast<std::size_t>(row) * key.target_height + kSlack);
    scaled = {scratch_.data(), row, key.target_width, key.target_height};
  }
  std::uint8_t* const planes[4] = {scaled.data, nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(scaled.stride), 0, 0, 0};
  // BGRA is packed, so only the first plane and stride are set.
  const int rows = sws_scale(*scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
  if (!direct) {
    // The scratch is trimmed even when scaling failed, so a large failed request does not stay
    // allocated either.
    if (rows > 0) copy_turned(scaled, degrees, flip, target);
    release_large_scratch();
  }
  if (rows <= 0) {
    return std::unexpected(Failure{kpErrorScaleFailed, rows < 0 ? av_error_text(rows) : "no rows"});
  }

  const AVPixFmtDescriptor* descriptor =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  // Only the picture rectangle is converted; the borders painted next are already opaque black.
  if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0) {
    apply_alpha(target, alpha);
  }
  // Borders are painted last, so the picture area is never touched by the fill.
  fill_outside(pixels, width, height, picture);
  return {};
}

}  // namespace kp
