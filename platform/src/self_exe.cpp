/*
 * Finds the running program's path by reading the /proc/self/exe link, returning any read error
 * instead.
 */
#include "platform/self_exe.h"

namespace qx::platform {

std::expected<std::filesystem::path, std::error_code> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return path;
}

}  // namespace qx::platform
