// The service's start-up: logger, worker control, socket server, then a wait
// for the server's end or a Ctrl-C. Main thread only.
#pragma once

#include <expected>

#include "actor/tokens.h"
#include "main_error.h"

namespace qx::ostrel {

// The socket name's prefix; the full name adds the user's login.
inline constexpr std::string_view kPipePrefix = "qx_kz";

// Runs the service until its accept stream ends or a Ctrl-C arrives (both an
// orderly stop), or fails with the MainError that ends it.
[[nodiscard]] actor::awaitable<std::expected<void, MainError>> start_up();

}  // namespace qx::ostrel
