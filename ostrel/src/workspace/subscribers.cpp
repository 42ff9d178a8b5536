#include "workspace/subscribers.h"

#include <vector>

namespace qx::ostrel::workspace {

void Subscribers::subscribe(const NotificationEndpoint& endpoint) {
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
  for (const auto& endpoint : live) (void)endpoint.do_send(status);
}

}  // namespace qx::ostrel::workspace
