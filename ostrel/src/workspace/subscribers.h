// The connections a workspace pushes reference states to: weak notification
// endpoints, so that a connection that has ended drops out at the next
// broadcast instead of being kept alive. Main thread only.
#pragma once

#include <cstddef>
#include <unordered_set>

#include "actor/recipient.h"
#include "qx_data.pb.h"
#include "workspace/messages.h"

namespace qx::ostrel::workspace {

class Subscribers {
 public:
  // Adds the endpoint's weak form; one entry per live connection.
  void subscribe(const NotificationEndpoint& endpoint);
  // Removes the entry of the endpoint's connection, if there is one.
  void unsubscribe(const NotificationEndpoint& endpoint);

  // Hands every live subscriber its own copy of `status` without waiting and
  // whatever its mailbox holds; entries of ended connections leave the set
  // here. A refused hand-over (a mailbox closing right now) is ignored.
  void broadcast(const qx::data::MediaReferenceStatus& status);

  // Entries, gone ones included until the next broadcast.
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  using Entry = actor::WeakRecipient<qx::data::MediaReferenceStatus>;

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
};

}  // namespace qx::ostrel::workspace
