// Finding a program by its bare file name, the way the service finds its worker.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qx::platform {

// Appended to a program's name to form its file name (none on Linux).
inline constexpr std::string_view kExecutableSuffix = "";

// Resolves `name` to the executable to start.
//
// A name that holds a '/' is a path and is returned unchanged. A bare file
// name is looked up, in this order, in `own_dir` (the folder of the running
// executable) and in each folder listed in `path_list` (a ':'-separated PATH
// value). Empty and relative PATH entries are skipped, so the current
// directory is never searched. A candidate counts when it is a regular file
// the caller may execute.
//
// Returns the first candidate found, or std::errc::no_such_file_or_directory.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> find_executable(
    std::string_view name, const std::filesystem::path& own_dir, std::string_view path_list);

// As above, with the folder of the running executable and the process's PATH.
// A failure to read the own executable's location skips that folder.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> find_executable(
    std::string_view name);

}  // namespace qx::platform
