// How much a file system still takes from the calling user: the room that
// decides whether a file can be written there now.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace qx::platform {

struct FreeSpace {
  // Bytes the caller may still write; absent when the file system reports no sizes.
  std::optional<std::uint64_t> bytes;
  // Files the caller may still create; absent when it reports no file counts.
  std::optional<std::uint64_t> files;
};

// The free space of the file system that holds `path` (which must exist), as
// the calling user may use it: the blocks that only root may use count for
// root alone. Fails with the platform's error. Blocks: call it off the main thread.
[[nodiscard]] std::expected<FreeSpace, std::error_code> free_space(
    const std::filesystem::path& path);

}  // namespace qx::platform
