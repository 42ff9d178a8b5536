// Errors of one client request and the error answers built from them; the
// rule for every request a connection receives before its first successful
// Start. Runs on the main thread, inside the connection's handling of one
// packet.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "actor/tokens.h"
#include "connection/v1/connection_error.h"
#include "qx_data.pb.h"
#include "writer.h"

namespace qx::ostrel::connection::v1 {

enum class HandlerErrorKind { RequestEmpty, Mailbox, Workspace, Uuid, InvalidRequest };

// The error of one client request. Always answered (error_reply), never only
// logged. Carries the text and the diagnostic of what caused it, so that the
// causes' own types stay in their modules.
struct HandlerError {
  HandlerErrorKind kind = HandlerErrorKind::RequestEmpty;
  std::string cause;             // the cause's text; empty for RequestEmpty
  std::string cause_diagnostic;  // the cause's diagnostic rendering

  [[nodiscard]] static HandlerError request_empty() { return {}; }
  [[nodiscard]] static HandlerError invalid_request(std::string text) {
    std::string diagnostic = '"' + text + '"';
    return {HandlerErrorKind::InvalidRequest, std::move(text), std::move(diagnostic)};
  }
  // `Cause` is any error with text() and diagnostic(): a mailbox delivery
  // failure, a workspace error, a UUID parse error.
  template <class Cause>
  [[nodiscard]] static HandlerError with_cause(HandlerErrorKind kind, const Cause& cause) {
    return {kind, std::string(cause.text()), std::string(cause.diagnostic())};
  }

  // "Request is empty", "Actor communication error: {}", "Workspace error: {}",
  // "Uuid error: {}" or "Invalid request: {}", filled with the cause's text.
  [[nodiscard]] std::string text() const;
  // "RequestEmpty", "Workspace(<cause diagnostic>)", ...
  [[nodiscard]] std::string diagnostic() const;
};

// The answer to a failed request: a ReplyEnvelope with `header` unchanged
// and a ReplyError of code 500 holding the error's text.
[[nodiscard]] qx::data::ServerMessage error_reply(qx::data::Header header,
                                                  const HandlerError& error);

// The text a first request other than Start is refused with.
inline constexpr std::string_view kFirstRequestMustBeStart =
    "First request must be SelectShowDirectory";

// Answers a request of a connection that has no workspace yet: a request
// without a member gets "Request is empty", any request other than Start
// "Invalid request: First request must be SelectShowDirectory". A Start is
// refused with "Workspace error: Workspaces are not available" while the
// service has no workspaces. Returns once the error answer is written, or
// with the ConnectionError of a failed write.
[[nodiscard]] actor::awaitable<std::expected<void, ConnectionError>> initialize_connection(
    writer::WriterEndpoint writer, qx::data::RequestEnvelope envelope);

}  // namespace qx::ostrel::connection::v1
