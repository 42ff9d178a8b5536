/*
 * Routes a client's socket writes through one Writer actor. write_bytes and write_message send it
 * a WriteBytes and turn both ways that can fail, the send and the write, into one ConnectionError.
 * send_notification encodes a reference status and hands its write to a detached task, which logs
 * any failure and goes on.
 */
#include "writer.h"

#include <boost/asio/co_spawn.hpp>

#include "actor/fatal.h"
#include "actor/start.h"
#include "logging/log.h"
#include "media_common/encode.h"
#include "media_common/pipes/packet.h"

namespace qx::ostrel::writer {

using connection::v1::ConnectionError;

// The span views the message's own buffer, which the coroutine frame holds until the write
// completes, so no second copy is made.
actor::awaitable<WriteBytes::Reply> Writer::handle(WriteBytes message, actor::Context<Writer>&) {
  co_return co_await pipes::write_packet(*write_half_,
                                         std::span<const std::uint8_t>(message.bytes));
}

WriterEndpoint start_writer(const actor::Executor& executor, platform::SocketHalf write_half) {
  return actor::start(executor, Writer(std::move(write_half))).recipient<WriteBytes>();
}

actor::awaitable<std::expected<void, ConnectionError>> write_bytes(
    WriterEndpoint writer, std::vector<std::uint8_t> bytes) {
  // A named message: g++ 12 destroys an aggregate temporary inside a co_await
  // expression twice.
  WriteBytes message{std::move(bytes)};
  // The outcome nests two results: the outer one fails when the send does not reach the Writer,
  // and the inner one is the Writer's reply, the write's own outcome.
  auto outcome = co_await writer.send(std::move(message));
  if (!outcome) co_return std::unexpected(ConnectionError::mailbox_failed(outcome.error()));
  if (!*outcome) co_return std::unexpected(ConnectionError::io_failed(std::move(outcome->error())));
  co_return std::expected<void, ConnectionError>{};
}

actor::awaitable<std::expected<void, ConnectionError>> write_message(
    WriterEndpoint writer, const qx::data::ServerMessage& message) {
  // The message is encoded up front, so the coroutine returned by write_bytes owns the bytes and
  // `message` need not outlive this call.
  return write_bytes(std::move(writer), messages::encode_to_vec(message));
}

namespace {

// The Writer logs nothing itself: a failed notification is reported as the
// connection's, whose broadcast it is.
constexpr std::string_view kConnectionTarget = "ostrel::connection::v1::connection";

// Takes the endpoint by value, so this task's copy keeps the Writer alive until the write ends,
// even after the caller drops its own.
actor::awaitable<void> notify(WriterEndpoint writer, std::vector<std::uint8_t> bytes) {
  auto written = co_await write_bytes(std::move(writer), std::move(bytes));
  if (!written) {
    QX_LOG_ERROR(kConnectionTarget, "Error sending notification: {}", written.error().text());
  }
}

}  // namespace

void send_notification(const actor::Executor& executor, const WriterEndpoint& writer,
                       qx::data::MediaReferenceStatus status) {
  qx::data::ServerMessage message;
  *message.mutable_notification()->mutable_reference() = std::move(status);
  // co_spawn runs notify apart from the caller, which does not wait; an exception escaping the
  // task goes to TerminateOnException.
  boost::asio::co_spawn(executor, notify(writer, messages::encode_to_vec(message)),
                        actor::TerminateOnException{"notification write"});
}

}  // namespace qx::ostrel::writer
