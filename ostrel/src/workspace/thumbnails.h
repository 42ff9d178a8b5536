// Where a thumbnail is written: the file that the worker renders and whose
// path the store keeps and clients receive, and the folder that holds them.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "actor/blocking.h"
#include "db/models/uuid.h"

namespace qx::ostrel::workspace {

// `folder`/"<asset>-<transformation>.jpg", the transformation nil when absent.
[[nodiscard]] std::filesystem::path thumbnail_path(
    const std::filesystem::path& folder, const db::models::Uuid& asset,
    const std::optional<db::models::Uuid>& transformation);

// Makes the thumbnails `folder` (and its parents) on the blocking pool, so
// that the main thread never waits for the disk; yields the failure, if any.
// Inline: compiled apart, g++ 12 reports a false new/delete mismatch on the
// coroutine frames of its callers.
[[nodiscard]] inline actor::awaitable<std::error_code> make_thumbnails_folder(
    std::filesystem::path folder) {
  return actor::run_blocking([folder = std::move(folder)] {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error;
  });
}

}  // namespace qx::ostrel::workspace
