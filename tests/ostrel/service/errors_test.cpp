// Texts and diagnostic renderings of the service's errors, and the bytes of
// an error answer.
#include <gtest/gtest.h>

#include "actor/mailbox_error.h"
#include "connection/v1/handler_error.h"
#include "main_error.h"
#include "media_common/encode.h"

namespace qx::ostrel {
namespace {

using connection::v1::error_reply;
using connection::v1::HandlerError;
using connection::v1::HandlerErrorKind;

// Stands in for a cause. with_cause puts its text() after the kind's phrase and its diagnostic()
// inside the kind's name, as in "Workspace(Closed)".
struct Cause {
  std::string_view text() const { return "Mailbox has closed"; }
  std::string diagnostic() const { return "Closed"; }
};

// Text puts the kind's phrase before the cause's text, and the diagnostic wraps the cause's
// diagnostic in the kind's name. invalid_request quotes its reason in the diagnostic.
TEST(HandlerError, TextsAndDiagnostics) {
  struct Case {
    HandlerError error;
    const char* text;
    const char* diagnostic;
  };
  const Case cases[] = {
      {HandlerError::request_empty(), "Request is empty", "RequestEmpty"},
      {HandlerError::with_cause(HandlerErrorKind::Mailbox, actor::MailboxError{}),
       "Actor communication error: Mailbox has closed", "Mailbox(Closed)"},
      {HandlerError::with_cause(HandlerErrorKind::Workspace, Cause{}),
       "Workspace error: Mailbox has closed", "Workspace(Closed)"},
      {HandlerError::invalid_request("First request must be SelectShowDirectory"),
       "Invalid request: First request must be SelectShowDirectory",
       "InvalidRequest(\"First request must be SelectShowDirectory\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

// Copies the encoded bytes into a string, so they can be compared with byte literals that hold NUL
// and high bytes.
std::string encoded(const qx::data::ServerMessage& message) {
  auto bytes = messages::encode_to_vec(message);
  return std::string(bytes.begin(), bytes.end());
}

// The expected bytes end with the error's own text, so changing the wording of request_empty
// changes this encoding.
TEST(ErrorReply, RequestEmptyEncodesAsDocumented) {
  qx::data::Header header;
  header.set_id("a");
  std::string expected("\x0a\x1c\x0a\x03\x0a\x01\x61\x1a\x15\x08\xf4\x03\x12\x10", 14);
  expected += "Request is empty";
  EXPECT_EQ(encoded(error_reply(header, HandlerError::request_empty())), expected);
}

// A default Header with an empty id is still present in the response, and the error answer carries
// code 500.
TEST(ErrorReply, KeepsAnEmptyHeaderId) {
  auto message = error_reply(qx::data::Header{}, HandlerError::request_empty());
  ASSERT_TRUE(message.response().has_header());
  EXPECT_EQ(message.response().header().id(), "");
  EXPECT_EQ(message.response().error().code(), 500);
  // The header is written even though its id is empty.
  EXPECT_EQ(encoded(message).substr(0, 4), std::string("\x0a\x19\x0a\x00", 4));
}

// Each diagnostic names the MainError variant and wraps the inner error's diagnostic; a pipe error
// adds a further IOError layer.
TEST(MainError, DiagnosticRendering) {
  auto in_use = pipes::IoError::from_code(
      boost::system::error_code(EADDRINUSE, boost::system::system_category()));
  struct Case {
    MainError error;
    std::string diagnostic;
  };
  const Case cases[] = {
      {MainError::io_error(in_use), "IO(" + in_use.diagnostic() + ")"},
      {MainError::pipe(
           pipes::IoError::custom(pipes::IoErrorKind::InvalidInput, "invalid named pipe path: x")),
       "Pipe(IOError(" +
           pipes::IoError::custom(pipes::IoErrorKind::InvalidInput, "invalid named pipe path: x")
               .diagnostic() +
           "))"},
      {MainError::mailbox_io(actor::MailboxError{}), "MailboxIO(Closed)"},
      {MainError::logger_error(logging::LoggerError{}), "Logger(AlreadyInstalled)"},
      {MainError::brannic_process(), "BrannicProcess"},
      {MainError::brannic_not_found(), "BrannicNotFound"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  // The io_error diagnostic carries the system's message for EADDRINUSE, not just its number.
  EXPECT_NE(MainError::io_error(in_use).diagnostic().find("Address already in use"),
            std::string::npos);
}

}  // namespace
}  // namespace qx::ostrel
