// The yardstick: open, seek, decode, scale and encode one frame in process
// with FFmpeg and TurboJPEG directly, as plainly as it can be written.
#pragma once

#include <string>

namespace qx::bench {

// Writes the frame at `seconds` of `input`, scaled to width x height, as a
// quality-70 4:2:0 JPEG at `output`. False on any failure.
bool render_direct(const std::string& input, double seconds, int width, int height,
                   const std::string& output);

}  // namespace qx::bench
