#include "platform/signals.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>

namespace qx::platform {

namespace asio = boost::asio;

void ignore_broken_pipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

asio::awaitable<std::expected<void, boost::system::error_code>> wait_for_interrupt() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (ec) co_return std::unexpected(ec);
  auto [wait_ec, signal_number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)signal_number;
  if (wait_ec) co_return std::unexpected(wait_ec);
  co_return std::expected<void, boost::system::error_code>{};
}

}  // namespace qx::platform
