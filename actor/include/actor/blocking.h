// The runtime's pool for blocking tasks (folder creation, other file-system
// calls): a small thread pool that belongs to the main thread's context and
// is joined when that context is destroyed. Main-thread actors await work on
// it without blocking their thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/thread_pool.hpp>
#include <type_traits>
#include <utility>

#include "actor/tokens.h"

namespace qx::actor {

class BlockingPool : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline boost::asio::execution_context::id id;

  // Default: 2 threads; blocking tasks here are short and rare.
  static constexpr std::size_t kThreads = 2;

  explicit BlockingPool(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  [[nodiscard]] boost::asio::thread_pool& pool() { return pool_; }

 private:
  void shutdown() override { pool_.join(); }

  boost::asio::thread_pool pool_{kThreads};
};

// Runs `work` (a callable without arguments) on the pool of the caller's
// context and resumes the caller on its own executor with the result. `work`
// must not throw, and must not touch actors or addresses. Name a lambda
// before passing it (not a temporary inside co_await: see actor.h).
template <class F>
[[nodiscard]] awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto& pool = boost::asio::use_service<BlockingPool>(
                   boost::asio::query(executor, boost::asio::execution::context))
                   .pool();
  // Named, not a temporary inside co_await: see actor.h on g++ 12.
  auto task = [work = std::move(work)]() mutable -> awaitable<R> { co_return work(); };
  co_return co_await boost::asio::co_spawn(pool, std::move(task), use_awaitable);
}

}  // namespace qx::actor
