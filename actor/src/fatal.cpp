/*
 * Builds the one-line fatal message and aborts; the co_spawn handler folds the escaped exception's
 * text into that same line before calling fatal.
 */
#include "actor/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/output.h"

namespace qx::actor {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  platform::write_all(STDERR_FILENO, line);
  std::abort();
}

void TerminateOnException::fatal_with(std::exception_ptr error) const {
  std::string message(what);
  // Rethrowing is how the text is read out of an exception_ptr; an exception not derived from
  // std::exception gets a fixed suffix instead.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message += ": ";
    message += e.what();
  } catch (...) {
    message += ": unknown exception";
  }
  fatal(message);
}

}  // namespace qx::actor
