// Process signals the service cares about: Ctrl-C ends it in order, a write
// to a peer that has gone away is an error and never the end of the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <expected>

namespace qx::platform {

// Makes writes to a closed socket or pipe fail with EPIPE instead of killing
// the process. Call once at start, before any thread is created.
void ignore_broken_pipe();

// Installs the Ctrl-C (SIGINT) handler and waits for one Ctrl-C. Fails when
// the handler cannot be installed or the wait fails; cancelling the wait
// (abandoning the coroutine) removes the handler again.
[[nodiscard]] boost::asio::awaitable<std::expected<void, boost::system::error_code>>
wait_for_interrupt();

}  // namespace qx::platform
