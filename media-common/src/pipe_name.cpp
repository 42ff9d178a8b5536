#include "media_common/pipe_name.h"

#include <fmt/format.h>

#include "platform/user.h"

namespace qx {

std::expected<std::string, pipes::IoError> pipe_name(std::string_view prefix,
                                                     std::string_view login) {
  std::string text = fmt::format("{}_{}.sock", prefix, login);
  // The leading NUL puts the socket in the abstract namespace; a NUL inside
  // the text would cut the name short.
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(pipes::IoError::custom(
        pipes::IoErrorKind::InvalidInput, fmt::format("invalid named pipe path: {:?}", text)));
  }
  return std::string(1, '\0') + text;
}

std::expected<std::string, pipes::IoError> pipe_name(std::string_view prefix) {
  return pipe_name(prefix, platform::login_name());
}

}  // namespace qx
