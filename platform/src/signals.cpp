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

namespace {

StopSignal stop_signal_of(int number) {
  return number == SIGTERM ? StopSignal::Terminate : StopSignal::Interrupt;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs signal handlers deferred, and its runtime in this
// toolchain now and then drops a signal that arrives while the thread runs
// instrumented code: the handler never runs and the service never stops.
// Under it, the stop signals are blocked on the main thread (and so on every
// thread it starts later) and taken synchronously, looked for every 50 ms.
asio::awaitable<std::expected<StopSignal, boost::system::error_code>> wait_for_stop_signal() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  if (int failed = pthread_sigmask(SIG_BLOCK, &stop, nullptr); failed != 0) {
    co_return std::unexpected(boost::system::error_code(failed, boost::system::system_category()));
  }
  struct Unblock {
    sigset_t set;
    ~Unblock() { pthread_sigmask(SIG_UNBLOCK, &set, nullptr); }
  } unblock{stop};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const timespec no_wait{0, 0};
  int number;
  while ((number = sigtimedwait(&stop, nullptr, &no_wait)) < 0) {
    timer.expires_after(std::chrono::milliseconds(50));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
  }
  co_return stop_signal_of(number);
}
#else
asio::awaitable<std::expected<StopSignal, boost::system::error_code>> wait_for_stop_signal() {
  asio::signal_set signals(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (!ec) signals.add(SIGTERM, ec);
  if (ec) co_return std::unexpected(ec);
  auto [wait_ec, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  if (wait_ec) co_return std::unexpected(wait_ec);
  co_return stop_signal_of(number);
}
#endif

}  // namespace qx::platform
