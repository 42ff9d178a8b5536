/*
 * Renders a MainError as its kind name with the carried error's diagnostic nested inside; the two
 * Brannic kinds carry nothing and render as bare names.
 */
#include "main_error.h"

#include <fmt/format.h>

namespace qx::ostrel {

std::string MainError::diagnostic() const {
  switch (kind) {
    case MainErrorKind::Pipe:
      return fmt::format("Pipe(IOError({}))", io.diagnostic());
    case MainErrorKind::MailboxIO:
      return fmt::format("MailboxIO({})", mailbox.diagnostic());
    case MainErrorKind::IO:
      return fmt::format("IO({})", io.diagnostic());
    case MainErrorKind::Logger:
      return fmt::format("Logger({})", logger.diagnostic());
    case MainErrorKind::BrannicProcess:
      return "BrannicProcess";
    case MainErrorKind::BrannicNotFound:
      return "BrannicNotFound";
  }
  // Only an out-of-range kind gets here.
  return "Unknown";
}

}  // namespace qx::ostrel
