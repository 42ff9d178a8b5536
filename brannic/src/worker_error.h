// The worker's fatal error: any of these ends the process with exit code 1.
#pragma once

#include <string>
#include <string_view>

namespace qx::worker {

enum class WorkerErrorKind {
  kIo,        // resource folder, reading a request, writing a reply
  kDecode,    // a request body that is not a Request
  kJpeg,      // the JPEG step, creating the file included
  kJoin,      // the JPEG task ended without a result
  kRenderer,  // the rendering library could not build its renderer
};

struct WorkerError {
  WorkerErrorKind kind = WorkerErrorKind::kIo;
  std::string cause;  // the cause's own diagnostic rendering

  [[nodiscard]] std::string_view text() const;
  // The kind's name with the cause in parentheses, e.g. "IO(UnexpectedEof(...))".
  [[nodiscard]] std::string diagnostic() const;
};

}  // namespace qx::worker
