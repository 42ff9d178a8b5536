// The worker's answers: the two refusal texts and the media properties of a
// rendered request.
#pragma once

#include "brannic.pb.h"
#include "kpapi/thumbnail_renderer.h"

namespace qx::worker {

inline constexpr const char* kInvalidFile = "Invalid File";
inline constexpr const char* kNoBitmap = "No bitmap info arrived from kpAPI";

[[nodiscard]] ::brannic::ResponseEnvelope error_reply(const char* message);

// `url` is the request's input exactly as received.
[[nodiscard]] ::brannic::ResponseEnvelope media_reply(const std::string& url,
                                                      const kpapi::RenderMediaInfo& media);

}  // namespace qx::worker
