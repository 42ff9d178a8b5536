// Settings of one actor's mailbox.
#pragma once

#include <cstddef>

namespace qx::actor {

struct MailboxOptions {
  // Messages sent with `send` that may wait in the mailbox; a further `send`
  // waits for room. `do_send` and the actor's own queue are not limited.
  // Default: 16
  std::size_t capacity = 16;
};

}  // namespace qx::actor
