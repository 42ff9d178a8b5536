// The process's limit on open descriptors. A server holds one descriptor per
// client, and the soft limit that a session hands down (often 1,024) is far
// below the hard limit that the process may raise it to.
#pragma once

#include <sys/resource.h>

#include <expected>
#include <system_error>

namespace qx::platform {

// Raises the soft limit on open descriptors to the hard limit. Yields the
// soft limit now in force, or the error of reading or setting it.
[[nodiscard]] std::expected<rlim_t, std::error_code> raise_open_file_limit();

}  // namespace qx::platform
