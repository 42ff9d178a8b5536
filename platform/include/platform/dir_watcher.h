// A recursive watch of one folder: every change inside the tree is reported,
// from a thread of the watcher's own, to a callback as an event or an error.
// Watches follow the tree: new subfolders (created or moved in) are added,
// those that go away are dropped. A folder that appears is looked into once
// its watch exists, and everything in it is reported as created: nothing
// that went into it before is lost (some of it may be reported twice). A
// folder that moves on before it can be watched or looked into is followed by
// its own change (renamed, it is looked into under its new name); it is an
// error only when no change tells what became of it before the queue has
// stayed empty for a short while (50 ms).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qx::platform {

enum class DirEventKind {
  kCreateFile,  // anything that is not a folder: a file, a link, a pipe
  kCreateFolder,
  kModifyData,      // content written
  kModifyMetadata,  // permissions, times, owner, links
  kRemoveFile,
  kRemoveFolder,
  kRenameFrom,  // moved out of the tree
  kRenameTo,    // moved into the tree
  kRenameBoth,  // moved within the tree: paths are {from, to}
};

// One change. Paths are full: the watched folder as given, then the names below it.
struct DirEvent {
  DirEventKind kind = DirEventKind::kCreateFile;
  std::vector<std::filesystem::path> paths;

  friend bool operator==(const DirEvent&, const DirEvent&) = default;
};

enum class DirWatchErrorKind {
  kStart,       // the notification queue or the thread could not be set up
  kWatch,       // a folder could not be watched (missing, not a folder, unreadable)
  kWatchLimit,  // the per-user limit of watches is reached: a folder goes unwatched
  kList,        // a watched folder could not be looked into: the folders inside it go unwatched
  kOverflow,    // the kernel's queue overflowed: events were lost
  kRead,        // reading the queue failed
};

struct DirWatchError {
  DirWatchErrorKind kind = DirWatchErrorKind::kStart;
  std::filesystem::path path{};  // kWatch, kWatchLimit, kList: the folder
  std::error_code cause{};       // kStart, kWatch, kWatchLimit, kList, kRead: the errno

  // "Cannot start the folder watcher: ...", "Cannot watch \"/x\": No such file
  // or directory", "Too many folder watches (fs.inotify.max_user_watches):
  // \"/x\" is not watched", "Cannot look into \"/x\": Too many open files; the
  // folders inside it are not watched", "Too many changes at once: some were lost" or
  // "Cannot read folder changes: ...".
  [[nodiscard]] std::string text() const;
  // The kind's name with its details: `Watch(path: "/x", cause: 2)`.
  [[nodiscard]] std::string diagnostic() const;
};

// What the callback receives for each change.
using DirWatchResult = std::expected<DirEvent, DirWatchError>;

// One line for a person scanning a log: `Create(File) "/x/a.mov"`,
// `Rename(Both) "/x/a" -> "/x/b"`, `Error(Overflow) Too many changes at once:
// some were lost`. Paths are quoted with their escapes (control characters
// and bytes that are not UTF-8 cannot break the line).
[[nodiscard]] std::string debug_text(const DirWatchResult& result);
[[nodiscard]] std::string_view kind_name(DirEventKind kind) noexcept;
[[nodiscard]] std::string_view kind_name(DirWatchErrorKind kind) noexcept;

// The kernel's notification queue is the one kind of watcher here; there is
// no polling watcher, so no poll interval and no content comparison.
class DirWatcher {
 public:
  // Runs on the watcher's thread, one result at a time, in the order of the
  // changes. It must not block for long: changes queue up in the kernel
  // meanwhile, and the watcher cannot be dropped from inside it.
  using Callback = std::function<void(DirWatchResult)>;

  // Watches `folder` and every folder below it, then starts the thread that
  // runs `callback`. Fails with kWatch when `folder` is missing, not a folder,
  // unreadable or holds a NUL byte, kWatchLimit when not even it can be
  // watched, kStart when the queue or the thread cannot be set up. A subfolder
  // that cannot be watched does not fail the start: its error is among the
  // callback's first results.
  [[nodiscard]] static std::expected<DirWatcher, DirWatchError> start(
      const std::filesystem::path& folder, Callback callback);

  DirWatcher(DirWatcher&&) noexcept;
  DirWatcher& operator=(DirWatcher&&) noexcept;
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;
  // Wakes the thread and joins it (a callback that runs finishes first), then
  // closes every descriptor. No callback runs afterwards. Not from the callback.
  ~DirWatcher();

 private:
  struct State;
  explicit DirWatcher(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace qx::platform
