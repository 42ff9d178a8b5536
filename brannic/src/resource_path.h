// Where the worker's resources live: the folder "GLSL" beside its executable.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace qx::worker {

// The canonical absolute path of the resource folder; fails when the
// executable's path cannot be read or the folder does not exist.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> resource_path();

}  // namespace qx::worker
