#include "actor/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qx::actor {

void fatal(std::string_view message) {
  std::string line(message);
  line += '\n';
  // One write so that the line does not mix with other threads' output; the
  // result is ignored because nothing can be done about it on the way out.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

void TerminateOnException::fatal_with(std::exception_ptr error) const {
  std::string message(what);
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
