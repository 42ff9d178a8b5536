// The folder watcher on inotify: one queue per watcher, one watch per folder
// of the tree, one thread that reads the queue and runs the callback.
// Threading: the watch table is set up by the starting thread, then belongs
// to the watcher's thread alone; the owner only wakes and joins it.
#include "platform/dir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_ONLYDIR | IN_EXCL_UNLINK;
// Links are followed for the top folder only: below it, a link to a folder
// elsewhere is not part of the tree.
constexpr std::uint32_t kSubfolderMask = kFolderMask | IN_DONT_FOLLOW;

// The two halves of a rename are queued one right after the other; when a
// read ends between them, the second one is waited for this long before the
// first is reported alone (moved out of the tree).
constexpr int kPairWaitMs = 10;
// A folder missed (gone before it could be watched or looked into) is
// reported only once the queue has stayed empty this long: the change that
// tells what became of it can come a moment after the failed look, since a
// folder being removed or renamed is gone from its path just before the
// kernel queues the change.
constexpr int kQuietMs = 50;
// After a failed read or poll: the pause before the next try, so that a
// lasting failure neither spins nor floods the callback.
constexpr int kRetryMs = 1000;

std::error_code error_of(int err) {
  return {err, std::system_category()};
}

DirWatchError watch_error(const fs::path& folder, int err) {
  return DirWatchError{
      .kind = err == ENOSPC ? DirWatchErrorKind::kWatchLimit : DirWatchErrorKind::kWatch,
      .path = folder,
      .cause = error_of(err)};
}

// `path` lies strictly below `folder`.
bool is_below(const fs::path& path, const fs::path& folder) {
  const auto& p = path.native();
  const auto& f = folder.native();
  return p.size() > f.size() && p.starts_with(f) && (f.ends_with('/') || p[f.size()] == '/');
}

// A folder, not a link to one. Uses the type read with the name where the
// file system gives one: a fresh look-up fails once the folder holding the
// entry has moved on.
bool is_folder(const fs::directory_entry& entry, std::error_code& ec) {
  return !entry.is_symlink(ec) && !ec && entry.is_directory(ec);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

enum class Wake { kReady, kTimeout, kStop, kFailed };

// The first half of a rename, until its second half shows up.
struct MovedFrom {
  std::uint32_t cookie = 0;
  fs::path path;
  bool folder = false;
};

}  // namespace

struct DirWatcher::State {
  State(Fd queue, Fd wake, fs::path root, Callback callback)
      : queue_(std::move(queue)),
        wake_(std::move(wake)),
        root_(std::move(root)),
        callback_(std::move(callback)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Wakes the thread and joins it; the descriptors close after it has ended.
  ~State() {
    const std::uint64_t one = 1;
    // Fails only when the counter would overflow: then it is readable anyway.
    (void)!::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }

  // On the starting thread: the top folder must be watched, the rest is reported.
  std::expected<void, DirWatchError> watch_tree() {
    // The kernel would take the path up to the first NUL: another folder.
    if (root_.native().find('\0') != std::string::npos) {
      return std::unexpected(watch_error(root_, EINVAL));
    }
    const int wd = ::inotify_add_watch(queue_.get(), root_.c_str(), kFolderMask);
    if (wd < 0) return std::unexpected(watch_error(root_, errno));
    root_wd_ = wd;
    folders_[wd] = root_;
    add_below(root_, false);
    return {};
  }

  std::expected<void, DirWatchError> start_thread() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(DirWatchError{.kind = DirWatchErrorKind::kStart, .cause = e.code()});
    }
    return {};
  }

 private:
  void run() {
    running_ = true;
    for (auto& result : std::exchange(early_, {})) emit(std::move(result));
    for (;;) {
      // While folders are missed, a queue that stays empty for a while means
      // that no change is left to tell what became of them.
      switch (wait(moved_from_ ? kPairWaitMs : missed_.empty() ? -1 : kQuietMs)) {
        case Wake::kStop:
          return;
        case Wake::kTimeout:
          // A rename's first half left alone is a move out, which may tell
          // the fate of missed folders: the quiet while starts again after it.
          if (moved_from_) {
            flush_moved_from();
          } else {
            report_missed();
          }
          continue;
        case Wake::kFailed:
          if (stopped_within(kRetryMs)) return;
          continue;
        case Wake::kReady:
          break;
      }
      const ssize_t n = ::read(queue_.get(), buffer_, sizeof buffer_);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        emit(std::unexpected(
            DirWatchError{.kind = DirWatchErrorKind::kRead, .cause = error_of(errno)}));
        if (stopped_within(kRetryMs)) return;
        continue;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer_ + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        handle(*event);
      }
    }
  }

  // Waits for the queue or the wake-up; a stop request wins over events.
  Wake wait(int timeout_ms) {
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {queue_.get(), POLLIN, 0}};
    int rc;
    // A signal is no timeout: taken for one, it would end a rename early.
    do rc = ::poll(fds, 2, timeout_ms);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      emit(std::unexpected(
          DirWatchError{.kind = DirWatchErrorKind::kRead, .cause = error_of(errno)}));
      return Wake::kFailed;
    }
    if (fds[0].revents != 0) return Wake::kStop;
    return fds[1].revents != 0 ? Wake::kReady : Wake::kTimeout;
  }

  // A pause that only a stop request ends early; true for a stop request.
  bool stopped_within(int timeout_ms) {
    pollfd fd = {wake_.get(), POLLIN, 0};
    return ::poll(&fd, 1, timeout_ms) > 0;
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      flush_moved_from();
      // Folders created meanwhile went unseen: watched from now on, before the
      // error tells the receiver to take stock. The events that would tell
      // what became of the missed folders may be among those lost: the new
      // look at the tree stands in for them.
      missed_.clear();
      add_below(root_, false);
      emit(std::unexpected(DirWatchError{.kind = DirWatchErrorKind::kOverflow}));
      return;
    }
    if (event.mask & IN_IGNORED) {
      folders_.erase(event.wd);
      return;
    }
    const bool pairs =
        (event.mask & IN_MOVED_TO) && moved_from_ && moved_from_->cookie == event.cookie;
    if (!pairs) flush_moved_from();
    const auto found = folders_.find(event.wd);
    if (found == folders_.end()) return;  // its watch was dropped; events still queued for it
    if (event.len == 0 || event.name[0] == '\0') {
      if (event.wd == root_wd_) handle_top(event.mask);
      // A subfolder's own changes are reported by its parent's watch.
      return;
    }
    const bool folder = event.mask & IN_ISDIR;
    fs::path path = found->second / event.name;
    if (event.mask & IN_CREATE) {
      emit(DirEvent{folder ? DirEventKind::kCreateFolder : DirEventKind::kCreateFile, {path}});
      // What went into the folder before its watch existed is reported now.
      if (folder && add_folder(path)) add_below(path, true);
    } else if (event.mask & IN_MODIFY) {
      emit(DirEvent{DirEventKind::kModifyData, {std::move(path)}});
    } else if (event.mask & IN_ATTRIB) {
      emit(DirEvent{DirEventKind::kModifyMetadata, {std::move(path)}});
    } else if (event.mask & IN_DELETE) {
      forget_missed(path);
      emit(DirEvent{folder ? DirEventKind::kRemoveFolder : DirEventKind::kRemoveFile,
                    {std::move(path)}});
    } else if (event.mask & IN_MOVED_FROM) {
      moved_from_ = MovedFrom{event.cookie, std::move(path), folder};
    } else if (event.mask & IN_MOVED_TO) {
      moved_to(std::move(path), folder, pairs);
    }
  }

  void handle_top(std::uint32_t mask) {
    // The whole tree has gone: what it missed went with it.
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) missed_.clear();
    if (mask & IN_DELETE_SELF) emit(DirEvent{DirEventKind::kRemoveFolder, {root_}});
    if (mask & IN_MOVE_SELF) emit(DirEvent{DirEventKind::kRenameFrom, {root_}});
    if (mask & IN_ATTRIB) emit(DirEvent{DirEventKind::kModifyMetadata, {root_}});
  }

  void moved_to(fs::path path, bool folder, bool pairs) {
    if (pairs) {
      MovedFrom from = std::move(*moved_from_);
      moved_from_.reset();
      const bool missed = forget_missed(from.path);
      if (folder) rename_watches(from.path, path);
      // Missed under its old name (it had moved on before its watch or
      // listing), or never watched: looked into afresh under the new one.
      const bool take_on = folder && (missed || !watched(path));
      emit(DirEvent{DirEventKind::kRenameBoth, {std::move(from.path), path}});
      if (take_on && add_folder(path)) add_below(path, true);
      return;
    }
    emit(DirEvent{DirEventKind::kRenameTo, {path}});
    // As for a new folder: what changed in it before its watch existed is not
    // lost, so everything in it is reported as it appears in the tree.
    if (folder && add_folder(path)) add_below(path, true);
  }

  // The first half of a rename without its second: moved out of the tree.
  void flush_moved_from() {
    if (!moved_from_) return;
    MovedFrom from = std::move(*moved_from_);
    moved_from_.reset();
    if (from.folder) drop_watches(from.path);
    forget_missed(from.path);
    emit(DirEvent{DirEventKind::kRenameFrom, {std::move(from.path)}});
  }

  // Watches a subfolder found inside the tree, or reports why not. One that
  // has gone (or become a file) meanwhile is missed instead.
  bool add_folder(const fs::path& folder) {
    const int wd = ::inotify_add_watch(queue_.get(), folder.c_str(), kSubfolderMask);
    if (wd >= 0) {
      folders_[wd] = folder;
      return true;
    }
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      missed_.push_back(watch_error(folder, err));
    } else {
      emit(std::unexpected(watch_error(folder, err)));
    }
    return false;
  }

  // Watches every folder below `top` (already watched); reports each entry
  // found as created when `report` is set. A loop, not recursion: the depth of
  // a tree is not ours to choose.
  void add_below(const fs::path& top, bool report) {
    std::vector<fs::path> pending{top};
    while (!pending.empty()) {
      const fs::path current = std::move(pending.back());
      pending.pop_back();
      std::error_code ec;
      for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const bool folder = is_folder(*it, type_ec);
        if (type_ec.value() == ENOENT || type_ec.value() == ENOTDIR) {
          // Gone before its type was known: it may have been a folder.
          missed_.push_back(watch_error(it->path(), type_ec.value()));
          continue;
        }
        if (report) {
          emit(DirEvent{folder ? DirEventKind::kCreateFolder : DirEventKind::kCreateFile,
                        {it->path()}});
        }
        if (folder && add_folder(it->path())) pending.push_back(it->path());
      }
      // The folder stays watched, but what is inside it is not: say so, or
      // miss it when it has gone meanwhile.
      if (ec) {
        DirWatchError error{.kind = DirWatchErrorKind::kList, .path = current, .cause = ec};
        if (ec.value() == ENOENT || ec.value() == ENOTDIR) {
          missed_.push_back(std::move(error));
        } else {
          emit(std::unexpected(std::move(error)));
        }
      }
    }
  }

  // A folder moved within the tree keeps its watches; only their paths change.
  void rename_watches(const fs::path& from, const fs::path& to) {
    for (auto& [wd, path] : folders_) {
      if (path == from) {
        path = to;
      } else if (is_below(path, from)) {
        path = fs::path(to.native() + path.native().substr(from.native().size()));
      }
    }
  }

  [[nodiscard]] bool watched(const fs::path& folder) const {
    return std::ranges::any_of(folders_, [&](const auto& entry) { return entry.second == folder; });
  }

  // The event of `folder` tells what became of the missed folders at or below
  // it; true when there were any.
  bool forget_missed(const fs::path& folder) {
    return std::erase_if(missed_, [&](const DirWatchError& missed) {
             return missed.path == folder || is_below(missed.path, folder);
           }) > 0;
  }

  // The queue has stayed empty for the quiet while and no rename waits for
  // its second half: no event will tell what became of the folders still
  // missed.
  void report_missed() {
    for (auto& error : std::exchange(missed_, {})) emit(std::unexpected(std::move(error)));
  }

  // A folder moved out of the tree: nothing inside it is ours any more.
  void drop_watches(const fs::path& folder) {
    std::erase_if(folders_, [&](const auto& entry) {
      if (entry.second != folder && !is_below(entry.second, folder)) return false;
      ::inotify_rm_watch(queue_.get(), entry.first);
      return true;
    });
  }

  void emit(DirWatchResult result) {
    if (!running_) {
      early_.push_back(std::move(result));
      return;
    }
    try {
      callback_(std::move(result));
    } catch (...) {
      // Only this result is lost: an exception must not end the thread, nor the process.
    }
  }

  Fd queue_;  // the inotify instance
  Fd wake_;   // eventfd: readable once the owner wants the thread to end
  fs::path root_;
  Callback callback_;
  int root_wd_ = -1;
  std::unordered_map<int, fs::path> folders_;  // watch descriptor -> full path
  std::vector<DirWatchResult> early_;          // found before the thread ran
  bool running_ = false;
  std::optional<MovedFrom> moved_from_;
  // Folders that could not be watched or looked into because they had gone:
  // not errors as long as an event still to come tells what became of them.
  std::vector<DirWatchError> missed_;
  alignas(inotify_event) char buffer_[64 * 1024];
  std::thread thread_;
};

std::expected<DirWatcher, DirWatchError> DirWatcher::start(const std::filesystem::path& folder,
                                                           Callback callback) {
  const auto start_error = [] {
    return std::unexpected(
        DirWatchError{.kind = DirWatchErrorKind::kStart, .cause = error_of(errno)});
  };
  Fd queue(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!queue.valid()) return start_error();
  Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return start_error();
  auto state =
      std::make_unique<State>(std::move(queue), std::move(wake), folder, std::move(callback));
  if (auto watched = state->watch_tree(); !watched) return std::unexpected(watched.error());
  if (auto started = state->start_thread(); !started) return std::unexpected(started.error());
  return DirWatcher(std::move(state));
}

DirWatcher::DirWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirWatcher::DirWatcher(DirWatcher&&) noexcept = default;
DirWatcher& DirWatcher::operator=(DirWatcher&&) noexcept = default;
DirWatcher::~DirWatcher() = default;

}  // namespace qx::platform
