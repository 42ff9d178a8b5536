/*
 * Finds a program to run by name. A name containing a slash is used as given once it exists;
 * otherwise the folder of the running program is tried first, then each absolute folder of a
 * colon-separated list in order. The first candidate that is a regular file this process may
 * execute is returned.
 */
#include "platform/executable_lookup.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/self_exe.h"

namespace qx::platform {
namespace {

bool is_executable_file(const std::filesystem::path& candidate) {
  // is_regular_file follows links, so a link to an executable file counts; a failed look-up gives
  // false through ec instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> find_executable(
    std::string_view name, const std::filesystem::path& own_dir, std::string_view path_list) {
  // A name with a slash is not searched for: even a relative one is returned as is, and it need
  // only exist, not be executable.
  if (name.find('/') != std::string_view::npos) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(name), ec))
      return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return std::filesystem::path(name);
  }
  if (name.empty())
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));

  // A relative folder would be resolved against the current directory, which
  // must never supply the program.
  if (own_dir.is_absolute() && is_executable_file(own_dir / name)) return own_dir / name;
  // Example: "bin::/usr/bin" yields "bin" and then "", both skipped as not absolute, and then
  // "/usr/bin". A trailing colon leaves an empty view, which ends the loop.
  while (!path_list.empty()) {
    const auto colon = path_list.find(':');
    const std::filesystem::path folder(path_list.substr(0, colon));
    path_list = colon == std::string_view::npos ? std::string_view{} : path_list.substr(colon + 1);
    if (folder.is_absolute() && is_executable_file(folder / name)) return folder / name;
  }
  return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::expected<std::filesystem::path, std::error_code> find_executable(std::string_view name) {
  std::filesystem::path own_dir;
  // When the own path is unknown, own_dir stays empty, which is not absolute, so only the list is
  // searched.
  if (auto self = executable_path()) own_dir = self->parent_path();
  const char* path_list = std::getenv("PATH");
  return find_executable(name, own_dir, path_list ? path_list : "");
}

}  // namespace qx::platform
