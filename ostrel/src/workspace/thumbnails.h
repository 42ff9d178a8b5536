// Where a thumbnail is written: the file that the worker renders and whose
// path the store keeps and clients receive.
#pragma once

#include <filesystem>
#include <optional>

#include "db/models/uuid.h"

namespace qx::ostrel::workspace {

// `folder`/"<asset>-<transformation>.jpg", the transformation nil when absent.
[[nodiscard]] std::filesystem::path thumbnail_path(
    const std::filesystem::path& folder, const db::models::Uuid& asset,
    const std::optional<db::models::Uuid>& transformation);

}  // namespace qx::ostrel::workspace
