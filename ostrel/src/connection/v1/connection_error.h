// The error of processing one client packet or of writing its answer. Only
// logged, never sent to the client.
#pragma once

#include <string>

#include "actor/mailbox_error.h"
#include "media_common/decode.h"
#include "media_common/pipes/io_error.h"

namespace qx::ostrel::connection::v1 {

enum class ConnectionErrorKind { PayloadEmpty, HeaderEmpty, Decode, Mailbox, Io };

struct ConnectionError {
  ConnectionErrorKind kind = ConnectionErrorKind::PayloadEmpty;
  messages::DecodeError decode;  // Decode
  actor::MailboxError mailbox;   // Mailbox
  pipes::IoError io;             // Io

  [[nodiscard]] static ConnectionError payload_empty() { return {}; }
  [[nodiscard]] static ConnectionError header_empty() {
    return {ConnectionErrorKind::HeaderEmpty, {}, {}, {}};
  }
  [[nodiscard]] static ConnectionError decode_failed(messages::DecodeError error) {
    return {ConnectionErrorKind::Decode, std::move(error), {}, {}};
  }
  [[nodiscard]] static ConnectionError mailbox_failed(actor::MailboxError error) {
    return {ConnectionErrorKind::Mailbox, {}, error, {}};
  }
  [[nodiscard]] static ConnectionError io_failed(pipes::IoError error) {
    return {ConnectionErrorKind::Io, {}, {}, std::move(error)};
  }

  // "Payload is empty", "Header is empty", "Protobuf decode error: {}",
  // "Actor communication error: {}" or "I/O error: {}".
  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string diagnostic() const;
};

}  // namespace qx::ostrel::connection::v1
