/*
 * Runs one client connection as an actor on the read half's executor, with a separate Writer that
 * owns the write half. On start it spawns a reader that pulls packets and queues each one to the
 * actor. Each packet is decoded into a request envelope and answered through the Writer, by the
 * first-request path until a workspace is held and by the request handler after that. Status
 * notifications sent to the actor's address go straight to the Writer.
 */
#include "connection/v1/connection.h"

#include <expected>
#include <span>

#include "actor/start.h"
#include "connection/v1/connection_error.h"
#include "connection/v1/first_request.h"
#include "connection/v1/handler.h"
#include "logging/log.h"
#include "media_common/decode.h"
#include "media_common/pipes/packet.h"

namespace qx::ostrel::connection::v1 {
namespace {

constexpr std::string_view kTarget = "ostrel::connection::v1::connection";

// The packet stream. It reads only while the Connection is idle, so that no
// packet is read while another is being handled; each packet read is queued
// to the Connection, and the stream ends at the first read error.
actor::awaitable<void> read_packets(platform::SocketHalf read_half,
                                    actor::SelfQueue<Connection> connection) {
  QX_LOG_DEBUG(kTarget, "Started handling connection v1");
  // wait_idle is awaited before every read, and a false result stops the reader without reading.
  while (co_await connection.wait_idle()) {
    auto body = co_await pipes::read_packet(*read_half);
    if (!body) {
      QX_LOG_INFO(kTarget, "Connection closed: {}", body.error().text());
      break;
    }
    QX_LOG_TRACE(kTarget, "Connection v1 received {} bytes", body->size());
    // A rejected push ends the reader, just as a read error does.
    if (!connection.push(IncomingPacket{std::move(*body)})) break;
  }
  QX_LOG_DEBUG(kTarget, "Finished handling connection v1");
}

// A packet is served only when it decodes and carries a payload with a header.
std::expected<qx::data::RequestEnvelope, ConnectionError> decode_envelope(
    std::span<const std::uint8_t> body) {
  auto message = messages::decode_client_message(body);
  if (!message) return std::unexpected(ConnectionError::decode_failed(std::move(message.error())));
  if (!message->has_payload()) return std::unexpected(ConnectionError::payload_empty());
  if (!message->payload().has_header()) return std::unexpected(ConnectionError::header_empty());
  return std::move(*message->mutable_payload());
}

}  // namespace

void Connection::started(actor::Context<Connection>& ctx) {
  QX_LOG_INFO(kTarget, "Started serving connection");
  // read_half_ is moved into the reader here, so it is empty afterwards and a second call would
  // spawn nothing.
  if (read_half_) ctx.spawn(read_packets(std::move(read_half_), ctx.self_queue()));
}

void Connection::stopped(actor::Context<Connection>&) {
  QX_LOG_INFO(kTarget, "Stopped serving connection");
}

actor::awaitable<void> Connection::handle(IncomingPacket packet, actor::Context<Connection>& ctx) {
  auto envelope = decode_envelope(packet.body);
  // Undecodable packets are only logged: no answer is written, because without a decoded envelope
  // there is no header to answer with.
  if (!envelope) {
    QX_LOG_ERROR(kTarget, "Error processing request: {}", envelope.error().text());
    co_return;
  }
  if (workspace_) {
    auto answered = co_await handle_request(writer_, *workspace_, std::move(*envelope));
    if (!answered) QX_LOG_ERROR(kTarget, "Error processing request: {}", answered.error().text());
    co_return;
  }
  // The workspace gets the actor's own address, as a recipient of MediaReferenceStatus, for its
  // subscription, so its broadcasts arrive at handle(status) below.
  auto initialized = co_await initialize_connection(
      writer_, ctx.address().recipient<qx::data::MediaReferenceStatus>(), std::move(*envelope));
  if (!initialized) {
    QX_LOG_ERROR(kTarget, "Error processing request: {}", initialized.error().text());
  } else if (*initialized) {
    workspace_ = std::move(**initialized);
  } else {
    QX_LOG_INFO(kTarget, "Connecttion initialization attempt failed, error sent to client");
  }
}

void Connection::handle(qx::data::MediaReferenceStatus status, actor::Context<Connection>& ctx) {
  writer::send_notification(ctx.executor(), writer_, std::move(status));
}

actor::Addr<Connection> start_connection_actor(platform::SocketHalf read_half,
                                               platform::SocketHalf write_half) {
  // The Writer and the actor share this executor.
  auto executor = read_half->get_executor();
  auto writer = writer::start_writer(executor, std::move(write_half));
  // Notifications that wait in the mailbox go before the next packet read.
  return actor::start(executor, Connection(std::move(read_half), std::move(writer)),
                      actor::MailboxOptions{.own_queue_first = false});
}

void start_connection(platform::SocketHalf read_half, platform::SocketHalf write_half) {
  (void)start_connection_actor(std::move(read_half), std::move(write_half));
}

}  // namespace qx::ostrel::connection::v1
