// Runs a test coroutine to completion on a fresh single-threaded context, and
// the small helpers the toolkit's tests share.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "actor/actor.h"

namespace qx::actor::testing {

// Drives `body(executor)` and every actor it starts until nothing is left to run.
inline void run(std::function<awaitable<void>(Executor)> body) {
  boost::asio::io_context context(1);
  std::exception_ptr failure;
  boost::asio::co_spawn(context, body(context.get_executor()),
                        [&](std::exception_ptr e) { failure = e; });
  context.run();
  if (failure) std::rethrow_exception(failure);
}

// Lets the other coroutines of the context run for `turns` turns.
inline awaitable<void> yield(int turns = 1) {
  for (int i = 0; i < turns; ++i) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, use_awaitable);
  }
}

// Drives `body(executor)` until it completes, then stops the context: for
// actors that never end by themselves (registered services).
inline void run_until_done(std::function<awaitable<void>(Executor)> body) {
  boost::asio::io_context context(1);
  std::exception_ptr failure;
  boost::asio::co_spawn(context, body(context.get_executor()), [&](std::exception_ptr e) {
    failure = e;
    context.stop();
  });
  context.run();
  if (failure) std::rethrow_exception(failure);
}

// What handlers and senders record, in order, for a test to compare.
using Log = std::shared_ptr<std::vector<std::string>>;

// The items joined with commas: "a,b,c".
inline std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// A gate a coroutine can wait at until the test opens it.
struct Gate {
  explicit Gate(const Executor& executor) : timer(executor) {
    timer.expires_at(boost::asio::steady_timer::time_point::max());
  }
  awaitable<void> pass() {
    while (!open) co_await timer.async_wait(as_result);
  }
  void release() {
    open = true;
    timer.cancel();
  }
  boost::asio::steady_timer timer;
  bool open = false;
};

inline awaitable<void> sleep_ms(int ms) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::milliseconds(ms));
  co_await timer.async_wait(use_awaitable);
}

}  // namespace qx::actor::testing
