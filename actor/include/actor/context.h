// What a handler of a main-thread actor may do besides touching its state:
// learn its own address, stop, queue messages to itself and run work beside
// its mailbox. Threading: on the actor's executor only.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <memory>
#include <utility>

#include "actor/addr.h"
#include "actor/detail/cell.h"
#include "actor/fatal.h"
#include "actor/tokens.h"

// See envelope.h: coroutine frames holding anonymous-namespace types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace qx::actor {

// The actor's own queue as seen from work it runs in the background: it does
// not keep the actor alive (the running work does) and goes dead when the
// actor stops.
template <class A>
class SelfQueue {
 public:
  // Queues `message` for the actor's handler, bypassing the mailbox and its
  // capacity. It is handled as soon as the current handler returns, before
  // the next mailbox message (see MailboxOptions::own_queue_first).
  // False when the actor has stopped (the message is dropped).
  template <class M>
  bool push(M message) const {
    return cell_->push_own(std::move(message));
  }
  // Resumes once the actor waits for work: no handler running and nothing
  // queued. False when the actor has stopped instead.
  [[nodiscard]] awaitable<bool> wait_idle() const { return cell_->wait_idle(); }
  [[nodiscard]] bool open() const { return cell_->open(); }

 private:
  template <class B>
  friend class Context;
  explicit SelfQueue(std::shared_ptr<detail::Cell<A>> cell) : cell_(std::move(cell)) {}

  std::shared_ptr<detail::Cell<A>> cell_;
};

namespace detail {

template <class A>
struct BackgroundGuard {
  Cell<A>& cell;
  ~BackgroundGuard() { cell.background_finished(); }
};

template <class A, class T>
awaitable<void> run_background(std::shared_ptr<Cell<A>> cell, awaitable<T> work) {
  BackgroundGuard<A> guard{*cell};
  if constexpr (std::is_void_v<T>) {
    co_await std::move(work);
  } else {
    cell->push_own(co_await std::move(work));
  }
}

}  // namespace detail

template <class A>
class Context {
 public:
  explicit Context(std::shared_ptr<detail::Cell<A>> cell) : cell_(std::move(cell)) {}

  // A strong address: keeps the actor alive, so never keep one in the actor's
  // own state (it could not stop).
  [[nodiscard]] Addr<A> address() const { return detail::Access::strong<A>(cell_); }
  [[nodiscard]] WeakAddr<A> weak_address() const { return detail::Access::weak<A>(cell_); }
  [[nodiscard]] const Executor& executor() const { return cell_->executor(); }

  // Stops the actor once the current handler returns: the mailbox closes
  // (queued and later senders get kClosed), `stopped` runs and the state is
  // destroyed. Under a supervisor the actor restarts instead, keeping its
  // mailbox, unless no strong address is left.
  void stop() { cell_->request_stop(); }

  // Queues `message` to this actor's own queue (see SelfQueue::push).
  template <class M>
  void notify(M message) const {
    cell_->push_own(std::move(message));
  }
  [[nodiscard]] SelfQueue<A> self_queue() const { return SelfQueue<A>(cell_); }

  // Runs `work` beside the mailbox; the actor keeps running (and handling
  // messages) meanwhile and does not stop before `work` has finished. A
  // non-void result is queued to the actor's own queue as a message, so it
  // needs a handler. `work` must not refer to the state: it may outlive a
  // handler, and even the actor (when stopped by `stop`).
  template <class T>
  void spawn(awaitable<T> work) const {
    cell_->background_started();
    boost::asio::co_spawn(cell_->executor(), detail::run_background(cell_, std::move(work)),
                          TerminateOnException{"actor background task"});
  }

 private:
  std::shared_ptr<detail::Cell<A>> cell_;
};

}  // namespace qx::actor

#pragma GCC diagnostic pop
