// The worker's answers: the two refusal texts and the media properties of a
// rendered request.
#pragma once

#include <cstddef>

#include "brannic.pb.h"
#include "kpapi/thumbnail_renderer.h"

namespace qx::worker {

inline constexpr const char* kInvalidFile = "Invalid File";
inline constexpr const char* kNoBitmap = "No bitmap info arrived from kpAPI";

// Each text copied from the media file (codec, artist, title) is cut to this
// many bytes, so that no file's tags can grow an answer anywhere near the
// 1 MiB a packet reader accepts.
inline constexpr std::size_t kMaxMediaTextBytes = 64 * 1024;

[[nodiscard]] ::brannic::ResponseEnvelope error_reply(const char* message);

// `url` is the request's input exactly as received; the media file's texts
// are cut to kMaxMediaTextBytes at a character boundary.
[[nodiscard]] ::brannic::ResponseEnvelope media_reply(const std::string& url,
                                                      const kpapi::RenderMediaInfo& media);

}  // namespace qx::worker
