/*
 * Maps each mailbox error kind to its user-facing text and to its short diagnostic name.
 */
#include "actor/mailbox_error.h"

namespace qx::actor {

std::string_view MailboxError::text() const {
  switch (kind) {
    case MailboxErrorKind::kClosed:
      return "Mailbox has closed";
    case MailboxErrorKind::kTimedOut:
      return "Message delivery timed out";
  }
  // Reached only for a value outside both enumerators, such as a cast integer; it falls back to
  // the closed wording.
  return "Mailbox has closed";
}

std::string MailboxError::diagnostic() const {
  switch (kind) {
    case MailboxErrorKind::kClosed:
      return "Closed";
    case MailboxErrorKind::kTimedOut:
      return "Timeout";
  }
  return "Closed";
}

}  // namespace qx::actor
