/*
 * Serves every request after Start against the connection's workspace. serve dispatches on the
 * envelope's request case: add and duplicate parse their UUIDs and ask the workspace, Ping is
 * echoed locally, and the remaining cases are refused as invalid requests. handle_request turns
 * the outcome into one ServerMessage, either a reply or an error answer, each with the request's
 * header, and writes it through the Writer.
 */
#include "connection/v1/handler.h"

#include <string>

#include "connection/v1/handler_error.h"
#include "db/models/uuid.h"

namespace qx::ostrel::connection::v1 {
namespace {

using workspace::MediaReferenceRequest;
using Served = std::expected<qx::data::Reply, HandlerError>;

std::expected<db::models::Uuid, HandlerError> parse_uuid(const std::string& text) {
  auto uuid = db::models::Uuid::parse(text);
  // The parse error's text and diagnostic are kept as the cause, under kind Uuid.
  if (!uuid) return std::unexpected(HandlerError::with_cause(HandlerErrorKind::Uuid, uuid.error()));
  return *uuid;
}

// Has the workspace serve `request`; a workspace that is gone reads as its
// delivery failure.
actor::awaitable<std::expected<void, HandlerError>> ask_workspace(
    const actor::Addr<workspace::Workspace>& workspace, MediaReferenceRequest request) {
  // Only success matters here, and the workspace's reply value is discarded.
  auto served = workspace::workspace_result(co_await workspace.send(std::move(request)));
  if (!served) {
    co_return std::unexpected(
        HandlerError::with_cause(HandlerErrorKind::Workspace, served.error()));
  }
  co_return std::expected<void, HandlerError>{};
}

actor::awaitable<Served> add(const actor::Addr<workspace::Workspace>& workspace,
                             qx::data::AddMediaReference& request) {
  auto uuid = parse_uuid(request.uuid());
  if (!uuid) co_return std::unexpected(std::move(uuid.error()));
  // The URL is moved out of the request, which is why add takes the envelope's message by
  // non-const reference.
  MediaReferenceRequest add{workspace::AddReference{*uuid, std::move(*request.mutable_url())}};
  if (auto added = co_await ask_workspace(workspace, std::move(add)); !added) {
    co_return std::unexpected(std::move(added.error()));
  }
  qx::data::Reply reply;
  // Calling the mutable accessor sets the reply case even though the acknowledgement carries no
  // fields.
  reply.mutable_add_media_reference();
  co_return reply;
}

actor::awaitable<Served> duplicate(const actor::Addr<workspace::Workspace>& workspace,
                                   const qx::data::DuplicateMediaReference& request) {
  // The source is parsed first, so when both UUIDs are malformed only the source's error is
  // answered.
  auto source = parse_uuid(request.source_uuid());
  if (!source) co_return std::unexpected(std::move(source.error()));
  auto dest = parse_uuid(request.dest_uuid());
  if (!dest) co_return std::unexpected(std::move(dest.error()));
  MediaReferenceRequest copy{workspace::DuplicateReference{*source, *dest}};
  if (auto copied = co_await ask_workspace(workspace, std::move(copy)); !copied) {
    co_return std::unexpected(std::move(copied.error()));
  }
  qx::data::Reply reply;
  reply.mutable_duplicate_media_reference();
  co_return reply;
}

Served pong(const qx::data::Ping& ping) {
  qx::data::Reply reply;
  // The pong echoes the ping's id and sets no other field.
  reply.mutable_ping()->set_id(ping.id());
  return reply;
}

// The requests this service does not serve, refused with a plain reason.
HandlerError not_served(const char* what) {
  return HandlerError::invalid_request(std::string(what));
}

actor::awaitable<Served> serve(const actor::Addr<workspace::Workspace>& workspace,
                               qx::data::RequestEnvelope& envelope) {
  switch (envelope.request_case()) {
    case qx::data::RequestEnvelope::REQUEST_NOT_SET:
      co_return std::unexpected(HandlerError::request_empty());
    case qx::data::RequestEnvelope::kAddMediaReference:
      co_return co_await add(workspace, *envelope.mutable_add_media_reference());
    case qx::data::RequestEnvelope::kDuplicateMediaReference:
      co_return co_await duplicate(workspace, envelope.duplicate_media_reference());
    case qx::data::RequestEnvelope::kPing:
      co_return pong(envelope.ping());
    case qx::data::RequestEnvelope::kStart:
      // A second Start is refused, because the connection keeps the workspace it got from its
      // first Start.
      co_return std::unexpected(
          not_served("Start was already accepted on this connection; open a new connection to "
                     "work on another show directory"));
    case qx::data::RequestEnvelope::kChangeShowDirectory:
      co_return std::unexpected(not_served("ChangeShowDirectory is not supported by this service"));
    case qx::data::RequestEnvelope::kApplyTransformation:
      co_return std::unexpected(not_served("ApplyTransformation is not supported by this service"));
    case qx::data::RequestEnvelope::kRemoveMediaReferences:
      co_return std::unexpected(
          not_served("RemoveMediaReferences is not supported by this service"));
  }
  // Reached for a request case not listed above, which is then answered as an empty request.
  co_return std::unexpected(HandlerError::request_empty());
}

}  // namespace

actor::awaitable<std::expected<void, ConnectionError>> handle_request(
    writer::WriterEndpoint writer, actor::Addr<workspace::Workspace> workspace,
    qx::data::RequestEnvelope envelope) {
  // serve may move fields out of the envelope but leaves its header, which is moved only
  // afterwards.
  auto served = co_await serve(workspace, envelope);
  qx::data::ServerMessage answer;
  if (served) {
    auto* response = answer.mutable_response();
    *response->mutable_header() = std::move(*envelope.mutable_header());
    *response->mutable_reply() = std::move(*served);
  } else {
    answer = error_reply(std::move(*envelope.mutable_header()), served.error());
  }
  // The write's own outcome is the result, so a request that failed still counts as handled once
  // its error answer is written.
  co_return co_await writer::write_message(std::move(writer), answer);
}

}  // namespace qx::ostrel::connection::v1
