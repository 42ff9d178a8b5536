// The service's start-up: logger, worker control, socket server, then a wait
// for the server's end or a Ctrl-C. Main thread only.
#pragma once

#include <expected>

#include "actor/tokens.h"
#include "main_error.h"

namespace qx::ostrel {

// The socket name's prefix; the full name adds the user's login.
inline constexpr std::string_view kPipePrefix = "qx_kz";

// How a run that ended in order came to its end.
enum class Ending {
  Signalled,      // Ctrl-C or SIGTERM: the service was asked to stop (exit code 0)
  ServerStopped,  // accepting failed for good: the service can take no client (exit code 1)
};

// Runs the service until a stop signal arrives or its accept stream ends, or
// fails with the MainError that ends it.
[[nodiscard]] actor::awaitable<std::expected<Ending, MainError>> start_up();

}  // namespace qx::ostrel
