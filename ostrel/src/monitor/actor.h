// The folder monitor of a workspace: the Monitor actor owns the recursive
// watch of the workspace's assets folder and hands each watcher result on to
// the workspace as a MonitorEvent. Runs on the main thread's executor.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "actor/actor.h"
#include "monitor/watcher.h"
#include "platform/dir_watcher.h"

namespace qx::ostrel::monitor {

// One watcher result for the workspace, passed on unchanged. No reply.
struct MonitorEvent {
  platform::DirWatchResult event;
};

// "MonitorEvent { event: <the watcher's debug rendering> }".
[[nodiscard]] std::string debug_text(const MonitorEvent& message);

enum class MonitorErrorKind { Notify };

// Setting up the watch failed.
struct MonitorError {
  MonitorErrorKind kind = MonitorErrorKind::Notify;
  platform::DirWatchError watcher{};

  // "Notify error: {}" with the watcher error's text.
  [[nodiscard]] std::string text() const;
  // `Notify(Watch(path: "/x", errno: 2))`.
  [[nodiscard]] std::string diagnostic() const;
};

class Monitor {
 public:
  // `workspace` is weak: the Monitor never keeps its workspace alive.
  Monitor(platform::DirWatcher watcher, actor::WeakRecipient<MonitorEvent> workspace);

  // Hands the result to the workspace without waiting, or logs "Recipient on
  // monitor has been dropped" when the workspace has gone.
  void handle(WatcherEvent message, actor::Context<Monitor>& ctx);

 private:
  // Dropping it ends the watch and joins the watcher's thread.
  platform::DirWatcher watcher_;
  actor::WeakRecipient<MonitorEvent> workspace_;
};

// Starts the recursive watch of `folder` and the Monitor actor on `executor`
// (the main thread's). Results go to `workspace` without waiting; the
// watcher's thread holds only a weak endpoint of the Monitor, and the Monitor
// only a weak endpoint of the workspace, so neither keeps the other alive.
// The Monitor lives while an address of it exists; when it stops, the watch
// ends. Fails when `folder` cannot be watched (missing, not a folder,
// unreadable) or the watcher cannot start: then nothing runs.
[[nodiscard]] std::expected<actor::Addr<Monitor>, MonitorError> start_monitor(
    const actor::Executor& executor, const std::filesystem::path& folder,
    actor::WeakRecipient<MonitorEvent> workspace);

}  // namespace qx::ostrel::monitor
