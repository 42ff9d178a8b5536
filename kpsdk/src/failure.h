// The failure of one library operation: a result code and what caused it.
#pragma once

#include <string>
#include <string_view>

#include "kpAPI.h"

namespace kp {

struct Failure {
  kpResult code = kpErrorInternal;
  std::string cause;  // the underlying reason, e.g. FFmpeg's error text; may be empty

  // The code's fixed message.
  [[nodiscard]] std::string_view text() const;
  // The code's name with the cause in parentheses, e.g. "FileNotFound(No such file or directory)".
  [[nodiscard]] std::string diagnostic() const;
};

// FFmpeg's text for an AVERROR value.
[[nodiscard]] std::string av_error_text(int error);

}  // namespace kp
