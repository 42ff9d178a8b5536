// Settings of one actor's mailbox.
#pragma once

#include <cstddef>

namespace qx::actor {

struct MailboxOptions {
  // Messages sent with `send` that may wait in the mailbox; a further `send`
  // waits for room. `do_send` and the actor's own queue are not limited.
  // Default: 16
  std::size_t capacity = 16;
  // Whether results of the actor's background work (its own queue) are
  // served before the next mailbox message. False serves waiting mailbox
  // messages first and the own queue only when the mailbox is empty.
  // Default: true
  bool own_queue_first = true;
};

}  // namespace qx::actor
