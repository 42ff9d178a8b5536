// The folder "Thumbnails" of a show directory, which the worker writes into:
// made when an add or a render needs it, and looked at when a render ended
// with its worker gone (as the worker ends when it cannot write a thumbnail),
// to tell a folder that was missing or full from a file that cannot be
// rendered. Main thread only; its file-system work runs on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "actor/actor.h"
#include "actor/blocking.h"
#include "workspace/options.h"

namespace qx::ostrel::workspace {

// What the folder tells of a render that ended with the worker gone.
enum class FolderFinding {
  kMadeAgain,  // it was missing during the render and is there now: render again, uncounted
  kNoRoom,     // it has no room for one more thumbnail: the render waits for room
  kUsable,     // it is there with room: the render itself failed
};

class ThumbnailsFolder {
 public:
  // Below this much room for the service's user, no thumbnail is written: a
  // thumbnail (480 x 270, a few tens of KiB) and a margin for the file system.
  static constexpr std::uint64_t kRoomForThumbnail = std::uint64_t{1} << 20;

  ThumbnailsFolder(std::filesystem::path path, MeasureSpace free_space)
      : path_(std::move(path)), free_space_(std::move(free_space)) {}

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // How many times the folder was found missing and made; a render notes it
  // before it starts, so that its end can tell whether the folder was made
  // again meanwhile.
  [[nodiscard]] std::uint64_t times_made() const noexcept { return times_made_; }

  // Makes the folder and its parents when missing; an existing one is kept.
  // Inline: compiled apart, g++ 12 reports a false new/delete mismatch on the
  // coroutine frames of its callers.
  [[nodiscard]] actor::awaitable<std::error_code> make() {
    auto work = [path = path_] {
      std::error_code error;
      return std::make_pair(std::filesystem::create_directories(path, error), error);
    };
    const auto [made, error] = co_await actor::run_blocking(std::move(work));
    if (made) ++times_made_;
    co_return error;
  }
  // Looks at the folder after a render that began when times_made() was
  // `made_before` ended with the worker gone; makes it again when missing.
  [[nodiscard]] actor::awaitable<FolderFinding> look_after_failure(std::uint64_t made_before);
  // Whether a thumbnail can be written now; makes the folder when missing. A
  // file system that reports no sizes, or a folder whose room cannot be
  // measured, counts as having room: a render then tells.
  [[nodiscard]] actor::awaitable<bool> has_room();

 private:
  struct Look;
  [[nodiscard]] actor::awaitable<Look> look();

  std::filesystem::path path_;
  MeasureSpace free_space_;
  std::uint64_t times_made_ = 0;
};

}  // namespace qx::ostrel::workspace
