#include "start_up.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "generator/actor.h"
#include "logging/log.h"
#include "platform/file_limit.h"
#include "platform/signals.h"
#include "server.h"

namespace qx::ostrel {
namespace {

constexpr std::string_view kTarget = "ostrel";

// The line that says why the service stops.
std::string_view exit_line(platform::StopSignal signal) {
  switch (signal) {
    case platform::StopSignal::Interrupt:
      return "Exiting due to Ctrl-C input";
    case platform::StopSignal::Terminate:
      return "Exiting due to SIGTERM";
  }
  return {};
}

// A service holds one descriptor per client: it takes all the process may
// have. Without the raise it still serves, only fewer clients at once.
void raise_open_file_limit() {
  if (auto raised = platform::raise_open_file_limit(); !raised) {
    QX_LOG_WARN(kTarget, "Cannot raise the limit on open files: {}", raised.error().message());
  }
}

}  // namespace

actor::awaitable<std::expected<Ending, MainError>> start_up() {
  using namespace boost::asio::experimental::awaitable_operators;

  if (auto installed = logging::init_logger(); !installed) {
    co_return std::unexpected(MainError::logger_error(installed.error()));
  }
  raise_open_file_limit();
  QX_LOG_INFO(kTarget, "Configuring brannic location: {}", "DEFAULT");
  // The worker starts before the socket exists, so that a service without a
  // worker never takes a client.
  if (auto generator = generator::start_generator(co_await boost::asio::this_coro::executor);
      !generator) {
    co_return std::unexpected(generator.error().executable_not_found
                                  ? MainError::brannic_not_found()
                                  : MainError::brannic_process());
  }
  QX_LOG_INFO(kTarget, "Starting server on socket: {}", kPipePrefix);

  // Whichever ends first wins; the other branch is abandoned (an abandoned
  // server keeps running until the service ends). The signal branch goes
  // first so that its handlers are in place before the first client is taken.
  auto outcome = co_await (platform::wait_for_stop_signal() || server::run_server(kPipePrefix));
  Ending ending = Ending::Signalled;
  if (outcome.index() == 0) {
    auto& signalled = std::get<0>(outcome);
    if (!signalled) {
      co_return std::unexpected(MainError::io_error(pipes::IoError::from_code(signalled.error())));
    }
    QX_LOG_INFO(kTarget, "{}", exit_line(*signalled));
  } else {
    auto& served = std::get<1>(outcome);
    if (!served) co_return std::unexpected(std::move(served.error()));
    QX_LOG_INFO(kTarget, "Exiting as the server stopped");
    ending = Ending::ServerStopped;
  }
  QX_LOG_INFO(kTarget, "Ostrel is finished");
  co_return ending;
}

}  // namespace qx::ostrel
