/*
 * Keeps one media file open at a time and turns it into thumbnails. open drops any previous file
 * and its decoder, then opens the new one and fills the caller's kpMediaData. snapshot checks the
 * destination, creates the frame decoder on its first call for a file and reuses it afterwards. It
 * then decodes the frame for `time` and passes it, with its pixel aspect and rotation, to the
 * composer, which writes into the caller's buffer. close releases the decoder, then the file; the
 * composer stays across files.
 */
#include "renderer_impl.h"

extern "C" {
#include <libavutil/imgutils.h>
}

kpThumbnailRendererImpl::kpThumbnailRendererImpl(const kpRenderCreateOptions& options)
    : resource_path_(options.resourcePath != nullptr ? options.resourcePath : "") {}

std::expected<void, kp::Failure> kpThumbnailRendererImpl::open(const std::string& url,
                                                               kpMediaData& data,
                                                               const std::vector<kpEffect>& effects,
                                                               bool audio) {
  // Closing first means a failed open leaves no file open, rather than the previous one.
  close();
  auto file = kp::open_media_file(url);
  if (!file) return std::unexpected(file.error());
  file_ = std::move(*file);
  audio_only_ = audio;
  kp::describe(*file_, data);
  // Each effect only produces one error line; open still succeeds.
  for (const kpEffect& effect : effects) {
    kpMessage(kpMessageError, "effect \"%s\" (%s) is not supported; frames are rendered without it",
              effect.name.c_str(), effect.renderId.c_str());
  }
  return {};
}

std::expected<void, kp::Failure> kpThumbnailRendererImpl::snapshot(double time,
                                                                   std::uint8_t* pixels, int width,
                                                                   int height, kpFlipMode flip,
                                                                   kpAlphaType alpha) {
  // The buffer and size are checked before the file state, so bad arguments are reported even with
  // no file open; av_image_check_size refuses sizes too large for FFmpeg's image buffers.
  if (pixels == nullptr || width <= 0 || height <= 0 ||
      av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) <
          0) {
    return std::unexpected(kp::Failure{kpErrorInvalidArgument, "frame size"});
  }
  if (!file_) return std::unexpected(kp::Failure{kpErrorNotOpen, {}});
  if (audio_only_ || file_->video_stream < 0) {
    return std::unexpected(kp::Failure{kpErrorNoVideo, {}});
  }
  if (!decoder_) {
    auto decoder = kp::FrameDecoder::create(*file_->format, file_->video_stream);
    if (!decoder) return std::unexpected(decoder.error());
    decoder_.emplace(std::move(*decoder));
  }
  const auto frame = decoder_->frame_at(time);
  if (!frame) return std::unexpected(frame.error());
  AVStream* stream = file_->format->streams[file_->video_stream];
  // The container's pixel aspect when it states one, else the frame's own.
  AVRational sample_aspect = av_guess_sample_aspect_ratio(file_->format.get(), stream, nullptr);
  // A numerator of 0 or less means the container gave no usable aspect.
  if (sample_aspect.num <= 0) sample_aspect = (*frame)->sample_aspect_ratio;
  return composer_.compose(**frame, sample_aspect, kp::display_rotation(*stream), flip, alpha,
                           pixels, width, height);
}

void kpThumbnailRendererImpl::close() {
  decoder_.reset();  // the decoder reads from the file: it goes first
  file_.reset();
  audio_only_ = false;
}
