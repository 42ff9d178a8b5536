// Process signals the service cares about: Ctrl-C (SIGINT) and SIGTERM end it
// in order, a write to a peer that has gone away is an error and never the
// end of the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <expected>

namespace qx::platform {

// Makes writes to a closed socket or pipe fail with EPIPE instead of killing
// the process. Call once at start, before any thread is created.
void ignore_broken_pipe();

// The signals that ask the service to stop.
enum class StopSignal {
  Interrupt,  // SIGINT: Ctrl-C on the terminal
  Terminate,  // SIGTERM: the ordinary stop of a service (kill, service managers)
};

// Installs the handlers of both stop signals and waits for the first of them.
// The handlers stay for the rest of the process: once one stop signal is
// taken, later ones do nothing, so they cannot cut the stop short. Fails when
// a handler cannot be installed or the wait fails.
[[nodiscard]] boost::asio::awaitable<std::expected<StopSignal, boost::system::error_code>>
wait_for_stop_signal();

}  // namespace qx::platform
