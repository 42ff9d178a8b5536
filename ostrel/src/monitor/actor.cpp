#include "monitor/actor.h"

#include <fmt/format.h>

#include <utility>

#include "logging/log.h"
#include "platform/utf8.h"

namespace qx::ostrel::monitor {
namespace {

constexpr std::string_view kTarget = "ostrel::monitor::actor";

}  // namespace

std::string debug_text(const MonitorEvent& message) {
  return fmt::format("MonitorEvent {{ event: {} }}", platform::debug_text(message.event));
}

std::string MonitorError::text() const {
  return fmt::format("Notify error: {}", watcher.text());
}

std::string MonitorError::diagnostic() const {
  return fmt::format("Notify({})", watcher.diagnostic());
}

Monitor::Monitor(platform::DirWatcher watcher, actor::WeakRecipient<MonitorEvent> workspace)
    : watcher_(std::move(watcher)), workspace_(std::move(workspace)) {}

void Monitor::handle(WatcherEvent message, actor::Context<Monitor>&) {
  auto workspace = workspace_.upgrade();
  if (!workspace) {
    QX_LOG_ERROR(kTarget, "Recipient on monitor has been dropped");
    return;
  }
  (void)workspace->do_send(MonitorEvent{std::move(message.event)});
}

std::expected<actor::Addr<Monitor>, MonitorError> start_monitor(
    const actor::Executor& executor, const std::filesystem::path& folder,
    actor::WeakRecipient<MonitorEvent> workspace) {
  // The Monitor's address exists before its watcher: the watcher's callback
  // needs it. If the watch fails, the pending actor is dropped unstarted.
  actor::Pending<Monitor> pending(executor);
  auto monitor = pending.context().address().recipient<WatcherEvent>().downgrade();
  QX_LOG_DEBUG(kTarget, "Starting monitor actor for FileWatcher at: {}",
               platform::to_utf8_lossy(folder.native()));
  // Recursive, on the kernel's change notification. A poll interval and a
  // content comparison belong to polling watchers only: this one has neither.
  auto watcher =
      platform::DirWatcher::start(folder, watcher_callback(executor, std::move(monitor)));
  if (!watcher) return std::unexpected(MonitorError{.watcher = std::move(watcher.error())});
  return std::move(pending).start(Monitor(std::move(*watcher), std::move(workspace)));
}

}  // namespace qx::ostrel::monitor
