#include "start_up.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "generator/actor.h"
#include "logging/log.h"
#include "platform/signals.h"
#include "server.h"

namespace qx::ostrel {
namespace {

constexpr std::string_view kTarget = "ostrel";

}  // namespace

actor::awaitable<std::expected<void, MainError>> start_up() {
  using namespace boost::asio::experimental::awaitable_operators;

  if (auto installed = logging::init_logger(); !installed) {
    co_return std::unexpected(MainError::logger_error(installed.error()));
  }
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
  // server keeps running until the service ends). The Ctrl-C branch goes
  // first so that its handler is in place before the first client is taken.
  auto outcome = co_await (platform::wait_for_interrupt() || server::run_server(kPipePrefix));
  if (outcome.index() == 0) {
    auto& interrupted = std::get<0>(outcome);
    if (!interrupted) {
      co_return std::unexpected(
          MainError::io_error(pipes::IoError::from_code(interrupted.error())));
    }
    QX_LOG_INFO(kTarget, "Exiting due to Ctrl-C input");
  } else {
    auto& served = std::get<1>(outcome);
    if (!served) co_return std::unexpected(std::move(served.error()));
    QX_LOG_INFO(kTarget, "Exiting as the server stopped");
  }
  QX_LOG_INFO(kTarget, "Ostrel is finished");
  co_return std::expected<void, MainError>{};
}

}  // namespace qx::ostrel
