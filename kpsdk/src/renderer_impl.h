// The renderer's state: the open file, its decoder and the frame composer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "failure.h"
#include "frame_composer.h"
#include "frame_decoder.h"
#include "kpAPI.h"
#include "media_file.h"

class kpThumbnailRendererImpl {
 public:
  explicit kpThumbnailRendererImpl(const kpRenderCreateOptions& options);

  [[nodiscard]] std::expected<void, kp::Failure> open(const std::string& url, kpMediaData& data,
                                                      const std::vector<kpEffect>& effects,
                                                      bool audio);
  [[nodiscard]] std::expected<void, kp::Failure> snapshot(double time, std::uint8_t* pixels,
                                                          int width, int height, kpFlipMode flip,
                                                          kpAlphaType alpha);
  void close();

 private:
  std::string resource_path_;  // kept for renderers that load resources; none does yet
  std::optional<kp::MediaFile> file_;
  std::optional<kp::FrameDecoder> decoder_;  // started by the first snapshot of a file
  bool audio_only_ = false;                  // the file was opened for its properties only
  kp::FrameComposer composer_;               // outlives files: its scaler serves the next one
};
