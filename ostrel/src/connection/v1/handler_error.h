// The error of one client request and the error answer built from it.
#pragma once

#include <string>
#include <string_view>

#include "qx_data.pb.h"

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

}  // namespace qx::ostrel::connection::v1
