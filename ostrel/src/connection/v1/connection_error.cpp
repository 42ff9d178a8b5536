/*
 * Renders a ConnectionError for logs. Each kind reads only its own cause field, since the other
 * fields hold default values.
 */
#include "connection/v1/connection_error.h"

#include <fmt/format.h>

namespace qx::ostrel::connection::v1 {

std::string ConnectionError::text() const {
  switch (kind) {
    case ConnectionErrorKind::PayloadEmpty:
      return "Payload is empty";
    case ConnectionErrorKind::HeaderEmpty:
      return "Header is empty";
    case ConnectionErrorKind::Decode:
      return fmt::format("Protobuf decode error: {}", decode.text());
    case ConnectionErrorKind::Mailbox:
      return fmt::format("Actor communication error: {}", mailbox.text());
    case ConnectionErrorKind::Io:
      return fmt::format("I/O error: {}", io.text());
  }
  // Reached only for a kind outside the enum, and gives an empty string.
  return {};
}

// Gives the short form for logs: bare kind names for the two empty cases and kind(cause
// diagnostic) for the rest, for example Io(UnexpectedEof(unexpected end of file)).
std::string ConnectionError::diagnostic() const {
  switch (kind) {
    case ConnectionErrorKind::PayloadEmpty:
      return "PayloadEmpty";
    case ConnectionErrorKind::HeaderEmpty:
      return "HeaderEmpty";
    case ConnectionErrorKind::Decode:
      return fmt::format("Decode({})", decode.diagnostic());
    case ConnectionErrorKind::Mailbox:
      return fmt::format("Mailbox({})", mailbox.diagnostic());
    case ConnectionErrorKind::Io:
      return fmt::format("Io({})", io.diagnostic());
  }
  return {};
}

}  // namespace qx::ostrel::connection::v1
