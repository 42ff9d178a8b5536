#include "platform/free_space.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace qx::platform {

std::expected<FreeSpace, std::error_code> free_space(const std::filesystem::path& path) {
  struct statvfs figures {};
  if (::statvfs(path.c_str(), &figures) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  const bool root = ::geteuid() == 0;
  FreeSpace space;
  // A file system without figures (some virtual or network ones) reports
  // zero blocks and zero files in all.
  if (figures.f_blocks > 0) {
    const std::uint64_t blocks = root ? figures.f_bfree : figures.f_bavail;
    space.bytes = blocks * static_cast<std::uint64_t>(figures.f_frsize);
  }
  if (figures.f_files > 0) space.files = root ? figures.f_ffree : figures.f_favail;
  return space;
}

}  // namespace qx::platform
