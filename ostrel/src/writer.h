// The Writer: the one actor that writes to a client's socket. It owns the
// write half and writes one whole packet per WriteBytes, in arrival order,
// so answers and notifications never interleave. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "actor/context.h"
#include "actor/recipient.h"
#include "actor/tokens.h"
#include "connection/v1/connection_error.h"
#include "media_common/pipes/io_error.h"
#include "platform/local_socket.h"
#include "qx_data.pb.h"

namespace qx::ostrel::writer {

// One packet body (an encoded ServerMessage) to write. The reply is the
// outcome of the write.
struct WriteBytes {
  using Reply = std::expected<void, pipes::IoError>;
  std::vector<std::uint8_t> bytes;
};

// Every sender holds a copy; the Writer lives as long as any copy exists.
using WriterEndpoint = actor::Recipient<WriteBytes>;

class Writer {
 public:
  explicit Writer(platform::SocketHalf write_half) : write_half_(std::move(write_half)) {}

  // Writes the packet. A failed write leaves the Writer running: later
  // writes are attempted again on the same half. Writes never overlap, as the
  // actor handles one message at a time.
  actor::awaitable<WriteBytes::Reply> handle(WriteBytes message, actor::Context<Writer>& ctx);

 private:
  platform::SocketHalf write_half_;
};

// Starts a Writer on `write_half` (mailbox capacity 16) and returns its
// endpoint. When the last copy of the endpoint is gone the Writer stops and
// releases the write half.
[[nodiscard]] WriterEndpoint start_writer(const actor::Executor& executor,
                                          platform::SocketHalf write_half);

// Has `writer` write `bytes` as one packet and waits for the outcome: Mailbox
// when the Writer is gone, Io when the write failed.
[[nodiscard]] actor::awaitable<std::expected<void, connection::v1::ConnectionError>> write_bytes(
    WriterEndpoint writer, std::vector<std::uint8_t> bytes);

// Encodes `message` into an exactly sized buffer and writes it as above.
[[nodiscard]] actor::awaitable<std::expected<void, connection::v1::ConnectionError>> write_message(
    WriterEndpoint writer, const qx::data::ServerMessage& message);

// Wraps `status` as a Notification and has it written by a task of its own;
// returns at once. A failure is logged ("Error sending notification: {}")
// and dropped.
void send_notification(const actor::Executor& executor, const WriterEndpoint& writer,
                       qx::data::MediaReferenceStatus status);

}  // namespace qx::ostrel::writer
