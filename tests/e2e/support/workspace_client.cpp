/*
 * Wraps a TestClient that has finished the version 1.0.0 handshake and reads the service's
 * length-prefixed ServerMessages one at a time through read_one. Each message lands in one of two
 * queues: replies_ for answers, notifications_ for reference states. request and notification
 * first search their queue, then read one more message and search again until the deadline passes.
 * Messages meant for another caller stay queued, so waiting for one answer never drops
 * notifications or other answers. The free functions at the end turn statuses and answers into
 * text and lists for test assertions.
 */
#include "workspace_client.h"

#include <algorithm>
#include <cstdint>

namespace qx::e2e {

using Clock = std::chrono::steady_clock;

namespace {

// Clamps at zero, so a deadline that has passed gives receive a zero timeout rather than a
// negative one.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds::zero());
}

}  // namespace

std::optional<WorkspaceClient> WorkspaceClient::connect() {
  auto client = TestClient::connect_v1();
  if (!client) return std::nullopt;
  return WorkspaceClient(std::move(*client));
}

bool WorkspaceClient::read_one(Clock::time_point deadline) {
  auto header = client_.receive(8, left(deadline));
  if (!header.ok()) return false;
  std::uint64_t length = 0;
  // The header is little-endian: the loop starts from byte 7, the most significant, and shifts
  // each byte in. For example, bytes 05 00 00 00 00 00 00 00 give a length of 5.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<std::uint8_t>(header.bytes[i]);
  // The body follows its header at once: a fixed bound keeps the stream in
  // step even when the caller's deadline has just run out.
  auto body = client_.receive(static_cast<std::size_t>(length), 30s);
  qx::data::ServerMessage message;
  // A short body or one that does not parse is dropped and counts as a failed read, so the
  // caller's wait ends.
  if (!body.ok() || !message.ParseFromString(body.bytes)) return false;
  // Of a notification only its reference status is kept; any message that is not a notification is
  // queued as a response.
  if (message.has_notification()) {
    notifications_.push_back(std::move(*message.mutable_notification()->mutable_reference()));
  } else {
    replies_.push_back(std::move(*message.mutable_response()));
  }
  return true;
}

std::optional<qx::data::ReplyEnvelope> WorkspaceClient::request(std::string_view body,
                                                                std::string_view header_id,
                                                                std::chrono::milliseconds timeout) {
  if (!client_.send_packet(body)) return std::nullopt;
  // The deadline is taken only after the send has succeeded, so the whole timeout is spent waiting
  // for the answer.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The queue is searched before any read, so an answer that arrived during an earlier wait is
    // found without touching the socket.
    auto it = std::ranges::find_if(
        replies_, [&](const auto& reply) { return reply.header().id() == header_id; });
    if (it != replies_.end()) {
      auto reply = std::move(*it);
      replies_.erase(it);
      return reply;
    }
    // A timeout, a close or a bad message ends the request with nullopt; messages kept so far stay
    // queued.
    if (!read_one(deadline)) return std::nullopt;
  }
}

std::optional<qx::data::ReplyEnvelope> WorkspaceClient::start(std::string_view show_directory,
                                                              std::chrono::milliseconds timeout) {
  return request(start_request("start", show_directory), "start", timeout);
}

std::optional<Status> WorkspaceClient::notification(const std::function<bool(const Status&)>& match,
                                                    std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // checked survives across reads, so each kept notification is offered to match only once. New
  // arrivals are appended after it, and only the matching entry is erased.
  for (std::size_t checked = 0;;) {
    for (; checked < notifications_.size(); ++checked) {
      if (match(notifications_[checked])) {
        auto found = std::move(notifications_[checked]);
        notifications_.erase(notifications_.begin() + static_cast<std::ptrdiff_t>(checked));
        return found;
      }
    }
    if (!read_one(deadline)) return std::nullopt;
  }
}

std::optional<Status> WorkspaceClient::settled(std::string_view uuid,
                                               std::chrono::milliseconds timeout) {
  return notification(
      [&](const Status& status) { return status.uuid() == uuid && !status.has_pending(); },
      timeout);
}

std::vector<Status> WorkspaceClient::take_notifications(std::chrono::milliseconds quiet) {
  const auto deadline = Clock::now() + quiet;
  // The left() test stops the loop once the quiet window is over. With the default 0 ms no read
  // happens at all, and only notifications already kept are returned.
  while (left(deadline).count() > 0 && read_one(deadline)) {
  }
  std::vector<Status> taken(std::make_move_iterator(notifications_.begin()),
                            std::make_move_iterator(notifications_.end()));
  notifications_.clear();
  return taken;
}

std::string state_of(const Status& status) {
  // The states are tried in this order: ready, error, pending. "none" is returned when a status
  // has none of the three set.
  if (status.has_ready()) return "ready " + status.ready().thumbnail().url();
  if (status.has_error()) return "error " + std::to_string(status.error().code());
  if (status.has_pending()) return "pending";
  return "none";
}

std::string error_of(const qx::data::ReplyEnvelope& envelope) {
  return envelope.has_error() ? envelope.error().message() : std::string();
}

std::string describe(const std::optional<qx::data::ReplyEnvelope>& envelope) {
  return envelope ? envelope->ShortDebugString() : std::string("no answer");
}

std::vector<std::string> listed_uuids(const qx::data::ReplyEnvelope& envelope) {
  std::vector<std::string> uuids;
  // Goes straight through reply().start() without checks; for an answer that is no StartReply,
  // protobuf's default submessages yield an empty list.
  for (const auto& status : envelope.reply().start().references()) uuids.push_back(status.uuid());
  return uuids;
}

// Returns the first entry with that uuid, so a duplicate listed later is never seen.
std::optional<Status> listed(const qx::data::ReplyEnvelope& envelope, std::string_view uuid) {
  for (const auto& status : envelope.reply().start().references()) {
    if (status.uuid() == uuid) return status;
  }
  return std::nullopt;
}

}  // namespace qx::e2e
