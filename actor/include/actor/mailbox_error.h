// The error of a failed delivery to an actor.
#pragma once

#include <string>
#include <string_view>

namespace qx::actor {

enum class MailboxErrorKind {
  kClosed,    // the receiver has stopped (or stopped before answering)
  kTimedOut,  // a delivery with a time limit got no answer in time
};

struct MailboxError {
  MailboxErrorKind kind = MailboxErrorKind::kClosed;

  // "Mailbox has closed" or "Message delivery timed out".
  [[nodiscard]] std::string_view text() const;
  // "Closed" or "Timeout".
  [[nodiscard]] std::string diagnostic() const;

  friend bool operator==(const MailboxError&, const MailboxError&) = default;
};

}  // namespace qx::actor
