/*
 * Serves the first request of a connection, and only a Start gets through. For a Start it asks the
 * WorkspaceFactory found on the current executor for the show directory's workspace, subscribes
 * the given notification endpoint to it, lists its media references and puts them into a
 * StartReply. initialize_connection then writes either that reply or the error answer, each
 * carrying the request's header, and hands back the workspace only when a StartReply was written.
 */
#include "connection/v1/first_request.h"

#include "actor/registry.h"
#include "connection/v1/handler_error.h"
#include "workspace/factory.h"

namespace qx::ostrel::connection::v1 {
namespace {

using workspace::Workspace;
using Started = std::pair<actor::Addr<Workspace>, qx::data::ServerMessage>;

// The StartReply of a Start with the connection subscribed, or why it failed.
actor::awaitable<std::expected<Started, HandlerError>> start(
    const qx::data::Start& request, workspace::NotificationEndpoint notifications) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto factory = actor::lookup<workspace::WorkspaceFactory>(executor);
  workspace::GetWorkspace get{request.show_directory(), true};
  // workspace_result turns the send's outcome into either the workspace or one error, which is
  // reported as kind Workspace.
  auto got = workspace::workspace_result(co_await factory.send(std::move(get)));
  if (!got) {
    co_return std::unexpected(HandlerError::with_cause(HandlerErrorKind::Workspace, got.error()));
  }
  actor::Addr<Workspace> workspace = std::move(*got);

  workspace::Subscription subscribe{workspace::Subscription::Action::Subscribe,
                                    std::move(notifications)};
  // The subscription reply is checked only for delivery, so its failure is reported as kind
  // Mailbox.
  if (auto subscribed = co_await workspace.send(std::move(subscribe)); !subscribed) {
    co_return std::unexpected(
        HandlerError::with_cause(HandlerErrorKind::Mailbox, subscribed.error()));
  }

  auto listed =
      workspace::workspace_result(co_await workspace.send(workspace::ListMediaReferences{}));
  if (!listed) {
    co_return std::unexpected(
        HandlerError::with_cause(HandlerErrorKind::Workspace, listed.error()));
  }
  qx::data::ServerMessage answer;
  auto* references =
      answer.mutable_response()->mutable_reply()->mutable_start()->mutable_references();
  // Reserving the listed count avoids regrowth while each status is moved in, in listing order.
  references->Reserve(static_cast<int>(listed->size()));
  for (auto& status : *listed) *references->Add() = std::move(status);
  co_return Started{std::move(workspace), std::move(answer)};
}

actor::awaitable<std::expected<Started, HandlerError>> serve_first(
    const qx::data::RequestEnvelope& envelope, workspace::NotificationEndpoint notifications) {
  switch (envelope.request_case()) {
    case qx::data::RequestEnvelope::REQUEST_NOT_SET:
      co_return std::unexpected(HandlerError::request_empty());
    case qx::data::RequestEnvelope::kStart:
      // product_info is not used.
      co_return co_await start(envelope.start(), std::move(notifications));
    // Every other request case is refused with kFirstRequestMustBeStart.
    default:
      co_return std::unexpected(
          HandlerError::invalid_request(std::string(kFirstRequestMustBeStart)));
  }
}

}  // namespace

actor::awaitable<std::expected<std::optional<actor::Addr<Workspace>>, ConnectionError>>
initialize_connection(writer::WriterEndpoint writer, workspace::NotificationEndpoint notifications,
                      qx::data::RequestEnvelope envelope) {
  auto outcome = co_await serve_first(envelope, std::move(notifications));
  qx::data::ServerMessage answer;
  if (outcome) {
    answer = std::move(outcome->second);
    *answer.mutable_response()->mutable_header() = std::move(*envelope.mutable_header());
  } else {
    answer = error_reply(std::move(*envelope.mutable_header()), outcome.error());
  }
  auto written = co_await writer::write_message(std::move(writer), answer);
  // A failed write wins over a successful Start: the workspace is dropped here even though the
  // subscription was made, so the Connection stays without one.
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (!outcome) co_return std::nullopt;
  co_return std::move(outcome->first);
}

}  // namespace qx::ostrel::connection::v1
