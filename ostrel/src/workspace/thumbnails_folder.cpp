/*
 * Looks at the thumbnails folder on the blocking pool. Each look makes the folder when missing and
 * then measures its free space. Back on the main thread it counts the makes. look_after_failure
 * compares that count with the one a render noted before it started, to choose between rendering
 * again, waiting for room and treating the render as failed.
 */
#include "workspace/thumbnails_folder.h"

#include <cerrno>

#include "logging/log.h"

namespace qx::ostrel::workspace {
namespace {

constexpr std::string_view kTarget = "ostrel::workspace::workspace";

bool is_no_room(const std::error_code& error) {
  // A full quota counts as no room, as a full device does.
  return error == std::errc::no_space_on_device || error.value() == EDQUOT;
}

bool enough(const platform::FreeSpace& space) {
  // A size the platform leaves unreported passes its test; otherwise at least kRoomForThumbnail
  // bytes and one file must be free.
  const bool bytes = !space.bytes || *space.bytes >= ThumbnailsFolder::kRoomForThumbnail;
  const bool files = !space.files || *space.files > 0;
  return bytes && files;
}

}  // namespace

struct ThumbnailsFolder::Look {
  bool made = false;  // it was missing and has been made
  bool room = true;
  std::error_code make_error;
};

actor::awaitable<ThumbnailsFolder::Look> ThumbnailsFolder::look() {
  // The work gets copies of the path and the measuring function, so the blocking pool reads no
  // member.
  auto work = [path = path_, free_space = free_space_] {
    Look found;
    found.made = std::filesystem::create_directories(path, found.make_error);
    if (found.make_error) {
      // A make that fails for another reason keeps room true, so the finding is usable and the
      // error is logged.
      found.room = !is_no_room(found.make_error);
      return found;
    }
    const auto space = free_space(path);
    found.room = !space || enough(*space);
    return found;
  };
  Look found = co_await actor::run_blocking(std::move(work));
  if (found.made) {
    ++times_made_;
    QX_LOG_INFO(kTarget, "The thumbnails folder {:?} was missing and has been made again",
                path_.native());
  }
  co_return found;
}

actor::awaitable<FolderFinding> ThumbnailsFolder::look_after_failure(std::uint64_t made_before) {
  const Look found = co_await look();
  // Checked before room: a make since the render began, by this look or an earlier one, means
  // render again.
  if (times_made_ != made_before) co_return FolderFinding::kMadeAgain;
  if (!found.room) co_return FolderFinding::kNoRoom;
  if (found.make_error) {
    QX_LOG_ERROR(kTarget, "Cannot make the thumbnails folder {:?}: {}", path_.native(),
                 found.make_error.message());
  }
  co_return FolderFinding::kUsable;
}

actor::awaitable<bool> ThumbnailsFolder::has_room() {
  co_return (co_await look()).room;
}

}  // namespace qx::ostrel::workspace
