// The hand-over of folder watcher results from the watcher's thread to the
// Monitor on the main thread. Addresses and endpoints are main-thread objects
// (their strong counts are not atomic), so the watcher's thread only posts a
// function holding the Monitor's weak endpoint; the main thread upgrades it.
#pragma once

#include "actor/actor.h"
#include "platform/dir_watcher.h"

namespace qx::ostrel::monitor {

// One watcher result, from the watcher's callback to the Monitor. No reply.
struct WatcherEvent {
  platform::DirWatchResult event;
};

// The watcher's callback. For each result it posts to `executor` (the main
// thread's) a hand-over to `monitor`, a weak endpoint made on the main
// thread: the watcher's thread copies and drops only its std::weak_ptr, whose
// counts are atomic. Once `executor`'s context begins its shutdown, results
// are dropped instead of posted into a context that is being torn down.
// REQUIRES: called on `executor`'s thread.
[[nodiscard]] platform::DirWatcher::Callback watcher_callback(
    const actor::Executor& executor, actor::WeakRecipient<WatcherEvent> monitor);

// The hand-over, on the main thread: to the Monitor without waiting, or an
// Error line ("Recipient has been dropped" when the Monitor has stopped,
// "Error sending event to recipient: {}" when its mailbox refused).
void deliver(const actor::WeakRecipient<WatcherEvent>& monitor, WatcherEvent event);

}  // namespace qx::ostrel::monitor
