#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>

namespace qx::platform {

namespace asio = boost::asio;

void ignore_broken_pipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs signal handlers deferred, and its runtime in this
// toolchain now and then drops a Ctrl-C that arrives while the thread runs
// instrumented code: the handler never runs and the service never stops.
// Under it, Ctrl-C is blocked on the main thread (and so on every thread it
// starts later) and taken synchronously, looked for every 50 ms.
asio::awaitable<std::expected<void, boost::system::error_code>> wait_for_interrupt() {
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  if (int failed = pthread_sigmask(SIG_BLOCK, &interrupt, nullptr); failed != 0) {
    co_return std::unexpected(boost::system::error_code(failed, boost::system::system_category()));
  }
  struct Unblock {
    sigset_t set;
    ~Unblock() { pthread_sigmask(SIG_UNBLOCK, &set, nullptr); }
  } unblock{interrupt};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const timespec no_wait{0, 0};
  while (sigtimedwait(&interrupt, nullptr, &no_wait) < 0) {
    timer.expires_after(std::chrono::milliseconds(50));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
  }
  co_return std::expected<void, boost::system::error_code>{};
}
#else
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
#endif

}  // namespace qx::platform
