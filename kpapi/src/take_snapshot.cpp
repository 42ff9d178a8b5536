// The worker's one call per request: open, render unless audio, close, and
// say on standard error what happened.
#include <fmt/format.h>

#include <array>
#include <cstdio>

#include "kpapi/thumbnail_renderer.h"

namespace qx::kpapi {
namespace {

constexpr std::array<std::string_view, 12> kAudioExtensions = {".caf",  ".aac", ".aifc", ".aiff",
                                                               ".midi", ".mp3", ".m4a",  ".wav",
                                                               ".mpa",  ".wma", ".mid",  ".aif"};

// One write per line, so lines of other writers never split it.
void write_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

bool is_audio_path(std::string_view path) {
  if (path.size() < 4) return false;
  for (std::string_view extension : kAudioExtensions) {
    if (path.ends_with(extension)) return true;
  }
  return false;
}

SnapshotResult take_snapshot(ThumbnailRenderer& renderer, SnapshotRequest request) {
  const bool audio = is_audio_path(request.input);
  const SnapshotParams params = snapshot_params(request);

  auto media = renderer.MediaFileOpen(request.input, request.effects, audio);
  if (!media) {
    write_line("error opening media file: " + media.error().diagnostic());
    return {};
  }
  SnapshotResult result{.media = std::move(*media), .bitmap = std::nullopt};
  if (!audio) {
    auto pixels = renderer.MediaFileSnapshot(params);
    if (!pixels) {
      write_line("error taking snapshot: " + pixels.error().diagnostic());
    } else {
      write_line(fmt::format("snapshot is {}", pixels->size));
      result.bitmap = SnapshotBitmap{
          .pixels = std::move(*pixels), .width = request.width, .height = request.height};
    }
  }
  renderer.MediaFileClose();
  return result;
}

}  // namespace qx::kpapi
