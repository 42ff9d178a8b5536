// Where the worker's resources live: the folder "GLSL" beside its executable.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qx::worker {

// The canonical absolute path of the resource folder; fails when the
// executable's path cannot be read or the folder does not exist.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> resource_path();

// `bytes` as UTF-8 text, each byte that starts no valid sequence replaced by
// U+FFFD.
[[nodiscard]] std::string to_text_lossy(std::string_view bytes);

}  // namespace qx::worker
