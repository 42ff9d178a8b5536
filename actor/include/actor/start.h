// Starting main-thread actors, plain or under a supervisor, and the run loop
// that serves them one message at a time.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <memory>
#include <type_traits>
#include <utility>

#include "actor/addr.h"
#include "actor/context.h"
#include "actor/detail/cell.h"
#include "actor/detail/envelope.h"
#include "actor/fatal.h"
#include "actor/options.h"
#include "actor/tokens.h"

// See envelope.h: coroutine frames holding anonymous-namespace types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace qx::actor {

namespace detail {

// Lifecycle hooks are optional members; each may return void or awaitable<void>.
#define QX_ACTOR_HOOK(name)                                    \
  template <class A>                                           \
  awaitable<void> call_##name(A& state, Context<A>& ctx) {     \
    if constexpr (requires { state.name(ctx); }) {             \
      if constexpr (kIsAwaitable<decltype(state.name(ctx))>) { \
        co_await state.name(ctx);                              \
      } else {                                                 \
        state.name(ctx);                                       \
      }                                                        \
    }                                                          \
  }
QX_ACTOR_HOOK(started)
QX_ACTOR_HOOK(stopped)
QX_ACTOR_HOOK(restarting)
#undef QX_ACTOR_HOOK

// One message at a time: each handler is awaited before the next is taken.
// The loop owns the cell by capture, never by a strong address (with one the
// actor could never become unreachable).
template <class A>
awaitable<void> run_actor(std::shared_ptr<Cell<A>> cell) {
  Context<A> ctx(cell);
  co_await call_started(cell->state(), ctx);
  for (;;) {
    if (cell->take_stop_request()) {
      if (!cell->supervised() || !cell->reachable()) break;
      co_await call_stopped(cell->state(), ctx);
      co_await call_restarting(cell->state(), ctx);
      co_await call_started(cell->state(), ctx);
      continue;
    }
    if (auto item = cell->take_next()) {
      co_await item->deliver(cell->state(), ctx);
      continue;
    }
    if (!co_await cell->wait_for_work()) break;
  }
  cell->close();
  co_await call_stopped(cell->state(), ctx);
  cell->destroy_state();
}

// Starts the run loop of a cell whose state is in place.
template <class A>
Addr<A> run_cell(std::shared_ptr<Cell<A>> cell) {
  auto addr = Access::strong<A>(cell);
  const Executor executor = cell->executor();
  boost::asio::co_spawn(executor, run_actor(std::move(cell)),
                        TerminateOnException{"actor run loop"});
  return addr;
}

template <class A>
Addr<A> launch(const Executor& executor, A state, MailboxOptions options, bool supervised) {
  return run_cell(std::make_shared<Cell<A>>(executor, std::move(state), options, supervised));
}

}  // namespace detail

// Starts `state` as an actor on `executor` (the main thread's single-threaded
// context). The loop begins with the `started` hook on a later turn. The
// actor stops when it calls Context::stop, or when no strong address is left
// and it is idle with no background work; then its mailbox closes, `stopped`
// runs and the state is destroyed.
template <class A>
[[nodiscard]] Addr<A> start(const Executor& executor, A state, MailboxOptions options = {}) {
  return detail::launch(executor, std::move(state), options, false);
}

// Starts `state` under a supervisor: when the actor calls Context::stop, it is
// restarted in place (`stopped`, `restarting`, then `started` again on the same
// state). Address and mailbox stay; messages queued meanwhile are served after
// the restart. It stops for good once no strong address is left and it is idle.
template <class A>
[[nodiscard]] Addr<A> supervise(const Executor& executor, A state, MailboxOptions options = {}) {
  return detail::launch(executor, std::move(state), options, true);
}

}  // namespace qx::actor

#pragma GCC diagnostic pop
