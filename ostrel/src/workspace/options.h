// What a workspace may be given besides its show directory: how it opens its
// store and measures the room for its thumbnails, the pauses between its
// tries to store a render's result again after the store failed, and those
// between its looks for room while renders wait for it. Defaults are the
// service's; tests replace them.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>

#include "actor/sync_actor.h"
#include "db/actor.h"
#include "platform/free_space.h"

namespace qx::ostrel::workspace {

// Opens the store in the given folder and starts its database actor.
using OpenStore = std::function<std::expected<actor::SyncAddr<db::DbActor>, db::StoreError>(
    const std::filesystem::path&)>;

// The free space of the file system that holds a folder. Runs on the
// blocking pool, so it must be safe to call from any thread.
using MeasureSpace = std::function<std::expected<platform::FreeSpace, std::error_code>(
    const std::filesystem::path&)>;

struct WorkspaceOptions {
  // Default: db::DbActor::start, on the platform's files.
  OpenStore open_store = [](const std::filesystem::path& path) { return db::DbActor::start(path); };
  // The pause before the first new try to store a result whose store failed;
  // it doubles after each failed try, up to longest_store_pause.
  // Default: 1 s, about as long as the store refuses writes after a failed one.
  std::chrono::milliseconds first_store_pause = std::chrono::seconds(1);
  // Default: 64 s.
  std::chrono::milliseconds longest_store_pause = std::chrono::seconds(64);
  // Default: platform::free_space.
  MeasureSpace free_space = platform::free_space;
  // The pause before the first look for room after a render found none for
  // its thumbnail; it doubles after each look that finds none, up to
  // longest_room_pause. Default: 1 s.
  std::chrono::milliseconds first_room_pause = std::chrono::seconds(1);
  // Default: 64 s.
  std::chrono::milliseconds longest_room_pause = std::chrono::seconds(64);
};

}  // namespace qx::ostrel::workspace
