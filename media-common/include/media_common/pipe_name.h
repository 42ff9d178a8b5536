// The name of the service's client endpoint, one per user account.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "media_common/pipes/io_error.h"

namespace qx {

// The abstract Unix socket name for `prefix`: a NUL byte followed by
// "<prefix>_<login>.sock" ("unknown" as login when it cannot be read). Use it
// as the path of a local stream endpoint. Fails with InvalidInput
// "invalid named pipe path: ..." when `prefix` holds a NUL byte.
[[nodiscard]] std::expected<std::string, pipes::IoError> pipe_name(std::string_view prefix);

// As above with the login name given (for tests and clients of other users).
[[nodiscard]] std::expected<std::string, pipes::IoError> pipe_name(std::string_view prefix,
                                                                   std::string_view login);

}  // namespace qx
