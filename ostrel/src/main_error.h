// The error that ends the service: a failure of start-up or of the socket
// server. It has no message text of its own and is shown only through its
// diagnostic rendering.
#pragma once

#include <string>

#include "actor/mailbox_error.h"
#include "logging/log.h"
#include "media_common/pipes/io_error.h"

namespace qx::ostrel {

enum class MainErrorKind { Pipe, MailboxIO, IO, Logger, BrannicProcess, BrannicNotFound };

struct MainError {
  MainErrorKind kind = MainErrorKind::IO;
  pipes::IoError io;            // Pipe (the name could not be formed) and IO
  actor::MailboxError mailbox;  // MailboxIO
  logging::LoggerError logger;  // Logger

  [[nodiscard]] static MainError pipe(pipes::IoError error) {
    return {MainErrorKind::Pipe, std::move(error), {}, {}};
  }
  [[nodiscard]] static MainError io_error(pipes::IoError error) {
    return {MainErrorKind::IO, std::move(error), {}, {}};
  }
  [[nodiscard]] static MainError mailbox_io(actor::MailboxError error) {
    return {MainErrorKind::MailboxIO, {}, error, {}};
  }
  [[nodiscard]] static MainError logger_error(logging::LoggerError error) {
    return {MainErrorKind::Logger, {}, {}, error};
  }
  [[nodiscard]] static MainError brannic_process() {
    return {MainErrorKind::BrannicProcess, {}, {}, {}};
  }
  [[nodiscard]] static MainError brannic_not_found() {
    return {MainErrorKind::BrannicNotFound, {}, {}, {}};
  }

  // The kind's name, with what it carries in parentheses:
  // "Pipe(IOError(<io>))", "MailboxIO(<mailbox>)", "IO(<io>)",
  // "Logger(<logger>)", "BrannicProcess", "BrannicNotFound".
  [[nodiscard]] std::string diagnostic() const;
};

}  // namespace qx::ostrel
