/*
 * Keeps subscribers as weak entries and drops the gone ones in two ways: each broadcast walks them
 * all, and subscribe sweeps once the set has doubled; size_after_sweep_ is the size that either
 * left.
 */
#include "workspace/subscribers.h"

#include <algorithm>
#include <vector>

namespace qx::ostrel::workspace {

void Subscribers::subscribe(const NotificationEndpoint& endpoint) {
  // Example: a sweep left 10 entries, so the next is due at 2 × max(10, 16) = 32 entries; one that
  // left 40 puts it at 80.
  if (entries_.size() >= 2 * std::max(size_after_sweep_, kSweepFloor)) drop_gone();
  entries_.insert(endpoint.downgrade());
}

void Subscribers::unsubscribe(const NotificationEndpoint& endpoint) {
  entries_.erase(endpoint.downgrade());
}

void Subscribers::broadcast(const qx::data::MediaReferenceStatus& status) {
  std::vector<NotificationEndpoint> live;
  live.reserve(entries_.size());
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (auto endpoint = it->upgrade()) {
      live.push_back(std::move(*endpoint));
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
  // The walk above removed every gone entry, so it counts as a sweep.
  size_after_sweep_ = entries_.size();
  for (const auto& endpoint : live) (void)endpoint.do_send(status);
}

void Subscribers::drop_gone() {
  std::erase_if(entries_, [](const Entry& entry) { return !entry.upgrade(); });
  size_after_sweep_ = entries_.size();
}

}  // namespace qx::ostrel::workspace
