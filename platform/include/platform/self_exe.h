// Where the running executable lives.
#pragma once

#include <filesystem>
#include <system_error>
#include <expected>

namespace qx::platform {

// The absolute path of the running executable (read from /proc/self/exe).
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> executable_path();

}  // namespace qx::platform
