// The connections a workspace pushes reference states to: weak notification
// endpoints, so that a connection that has ended is not kept alive. Its entry
// leaves at the next broadcast, or when the set has doubled since gone
// entries were last dropped, so that clients that come and go on a quiet
// library do not grow it without bound. Main thread only.
#pragma once

#include <cstddef>
#include <unordered_set>

#include "actor/recipient.h"
#include "qx_data.pb.h"
#include "workspace/messages.h"

namespace qx::ostrel::workspace {

class Subscribers {
 public:
  // Adds the endpoint's weak form; one entry per live connection. Drops the
  // gone entries first when the set has doubled since that was last done
  // (amortised O(1) per call).
  void subscribe(const NotificationEndpoint& endpoint);
  // Removes the entry of the endpoint's connection, if there is one.
  void unsubscribe(const NotificationEndpoint& endpoint);

  // Hands every live subscriber its own copy of `status` without waiting and
  // whatever its mailbox holds; entries of ended connections leave the set
  // here. A refused hand-over (a mailbox closing right now) is ignored.
  void broadcast(const qx::data::MediaReferenceStatus& status);

  // Entries, gone ones included until they are dropped.
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  using Entry = actor::WeakRecipient<qx::data::MediaReferenceStatus>;

  // Below this size the set is not swept on subscribe: a few gone entries
  // cost less than walking for them.
  static constexpr std::size_t kSweepFloor = 16;

  // Removes the entries of ended connections.
  void drop_gone();

  // Two entries are equal when both still lead to a live mailbox and it is
  // the same one: a gone entry equals nothing, itself included, so no lookup
  // finds it. The hash is the mailbox's identity, which stays fixed (and
  // unused by any other mailbox) while a weak entry exists, so an entry never
  // changes its bucket.
  struct SameLiveMailbox {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.id() == b.id() && a.upgrade().has_value() && b.upgrade().has_value();
    }
  };

  std::unordered_set<Entry, std::hash<Entry>, SameLiveMailbox> entries_;
  std::size_t size_after_sweep_ = 0;  // entries_.size() after the last sweep
};

}  // namespace qx::ostrel::workspace
