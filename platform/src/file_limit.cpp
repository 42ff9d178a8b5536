/*
 * Raises the soft limit on open files to the hard limit and returns the soft limit now in force,
 * or the system error.
 */
#include "platform/file_limit.h"

#include <errno.h>

namespace qx::platform {

std::expected<rlim_t, std::error_code> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  // Already at the hard limit: nothing to set.
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return limit.rlim_cur;
}

}  // namespace qx::platform
