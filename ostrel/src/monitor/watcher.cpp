/*
 * Carries each folder watcher result from the watcher's thread to the Monitor on the main thread.
 * The callback holds the executor, the Monitor's weak endpoint and a gate of the executor's
 * context. Each call posts, through the gate, a function that runs deliver on the executor.
 * deliver upgrades the endpoint and sends without waiting.
 */
#include "monitor/watcher.h"

#include <utility>

#include "actor/context_gate.h"
#include "logging/log.h"

namespace qx::ostrel::monitor {
namespace {

constexpr std::string_view kTarget = "ostrel::monitor::watcher";

}  // namespace

platform::DirWatcher::Callback watcher_callback(const actor::Executor& executor,
                                                actor::WeakRecipient<WatcherEvent> monitor) {
  auto gate = actor::ContextGate::of(executor).gate();
  return [executor, monitor = std::move(monitor),
          gate = std::move(gate)](platform::DirWatchResult result) {
    // Each posted function captures its own copy of the weak endpoint; mutable lets the captured
    // event be moved into deliver.
    gate->post(executor, [monitor, event = WatcherEvent{std::move(result)}]() mutable {
      deliver(monitor, std::move(event));
    });
  };
}

void deliver(const actor::WeakRecipient<WatcherEvent>& monitor, WatcherEvent event) {
  auto target = monitor.upgrade();
  if (!target) {
    QX_LOG_ERROR(kTarget, "Recipient has been dropped");
    return;
  }
  if (auto sent = target->do_send(std::move(event)); !sent) {
    QX_LOG_ERROR(kTarget, "Error sending event to recipient: {}", sent.error().text());
  }
}

}  // namespace qx::ostrel::monitor
