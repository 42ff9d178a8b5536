/*
 * Names and renders the HandlerError kinds, and builds the error answer sent to the client for a
 * failed request.
 */
#include "connection/v1/handler_error.h"

#include <fmt/format.h>

namespace qx::ostrel::connection::v1 {
namespace {

std::string_view kind_name(HandlerErrorKind kind) {
  switch (kind) {
    case HandlerErrorKind::RequestEmpty:
      return "RequestEmpty";
    case HandlerErrorKind::Mailbox:
      return "Mailbox";
    case HandlerErrorKind::Workspace:
      return "Workspace";
    case HandlerErrorKind::Uuid:
      return "Uuid";
    case HandlerErrorKind::InvalidRequest:
      return "InvalidRequest";
  }
  // Reached only for a kind outside the enum.
  return "Unknown";
}

}  // namespace

std::string HandlerError::text() const {
  switch (kind) {
    case HandlerErrorKind::RequestEmpty:
      return "Request is empty";
    case HandlerErrorKind::Mailbox:
      return fmt::format("Actor communication error: {}", cause);
    case HandlerErrorKind::Workspace:
      return fmt::format("Workspace error: {}", cause);
    case HandlerErrorKind::Uuid:
      return fmt::format("Uuid error: {}", cause);
    case HandlerErrorKind::InvalidRequest:
      return fmt::format("Invalid request: {}", cause);
  }
  return {};
}

std::string HandlerError::diagnostic() const {
  // RequestEmpty has no cause, so its diagnostic is the bare name. Other kinds wrap the cause's
  // diagnostic: an invalid_request of x gives InvalidRequest("x"), with the quotes that
  // invalid_request adds.
  if (kind == HandlerErrorKind::RequestEmpty) return std::string(kind_name(kind));
  return fmt::format("{}({})", kind_name(kind), cause_diagnostic);
}

qx::data::ServerMessage error_reply(qx::data::Header header, const HandlerError& error) {
  qx::data::ServerMessage message;
  auto* envelope = message.mutable_response();
  *envelope->mutable_header() = std::move(header);
  auto* reply_error = envelope->mutable_error();
  // Every kind of failure is answered with code 500, and only the message tells them apart.
  reply_error->set_code(500);
  reply_error->set_message(error.text());
  return message;
}

}  // namespace qx::ostrel::connection::v1
