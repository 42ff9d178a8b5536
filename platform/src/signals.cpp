#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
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
  // Unblocked again only when the wait is abandoned: once a stop is taken,
  // later stop signals stay pending and cannot cut it short.
  struct Unblock {
    sigset_t set;
    bool taken = false;
    ~Unblock() {
      if (!taken) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
  } unblock{stop};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const timespec no_wait{0, 0};
  int number;
  while ((number = sigtimedwait(&stop, nullptr, &no_wait)) < 0) {
    timer.expires_after(std::chrono::milliseconds(50));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec);
  }
  unblock.taken = true;
  co_return stop_signal_of(number);
}
#else
namespace {

// Written by the handler, read by the waiter. Both ends stay open for the
// life of the process, as the handler does.
int stop_pipe[2] = {-1, -1};

extern "C" void note_stop_signal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  // Fails only when the pipe is full: it holds stops enough already.
  (void)!::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

// Once per process, and never undone: a handler removed when the stop begins
// would hand a second Ctrl-C back to the default action, which ends the
// process halfway through its stop. That is why this is not asio's
// signal_set, which restores the default action when it goes.
boost::system::error_code install_stop_handler() {
  if (stop_pipe[0] >= 0) return {};
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
    return {errno, boost::system::system_category()};
  }
  stop_pipe[0] = ends[0];
  stop_pipe[1] = ends[1];
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM}) {
    if (::sigaction(number, &action, nullptr) != 0) {
      return {errno, boost::system::system_category()};
    }
  }
  return {};
}

}  // namespace

asio::awaitable<std::expected<StopSignal, boost::system::error_code>> wait_for_stop_signal() {
  if (auto failed = install_stop_handler()) co_return std::unexpected(failed);
  // Borrows the pipe's read end: the descriptor must not close it when the
  // wait ends or is abandoned.
  struct Borrowed {
    asio::posix::stream_descriptor& pipe;
    ~Borrowed() {
      if (pipe.is_open()) pipe.release();
    }
  };
  const auto executor = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor pipe(executor);
  Borrowed borrowed{pipe};
  boost::system::error_code assigned;
  pipe.assign(stop_pipe[0], assigned);
  if (assigned) co_return std::unexpected(assigned);
  unsigned char number = 0;
  auto [ec, read] =
      co_await pipe.async_read_some(asio::buffer(&number, 1), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(ec);
  co_return stop_signal_of(number);
}
#endif

}  // namespace qx::platform
