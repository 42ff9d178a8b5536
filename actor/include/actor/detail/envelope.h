// A message waiting for its actor, with the reply slot of its sender (if any).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "actor/detail/reply.h"
#include "actor/tokens.h"

namespace qx::actor {

template <class A>
class Context;

namespace detail {

// g++ 12 warns when a coroutine template's frame holds a type from an
// anonymous namespace (its frame type has linkage; the type has none). Actors
// and messages often live in anonymous namespaces, and nothing is shared
// between translation units through such frames.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

template <class T>
inline constexpr bool kIsAwaitable = false;
template <class T>
inline constexpr bool kIsAwaitable<boost::asio::awaitable<T>> = true;

// Calls `state.handle(msg, ctx)`, which returns the reply or an awaitable of it.
template <class A, class M>
awaitable<reply_t<M>> invoke_handler(A& state, M msg, Context<A>& ctx) {
  using Returned = decltype(state.handle(std::move(msg), ctx));
  if constexpr (kIsAwaitable<Returned>) {
    co_return co_await state.handle(std::move(msg), ctx);
  } else {
    co_return state.handle(std::move(msg), ctx);
  }
}

template <class A>
class Envelope {
 public:
  explicit Envelope(bool counted) : counted_(counted) {}
  virtual ~Envelope() = default;

  // Runs the handler and fills the reply slot, unless the sender gave up.
  virtual awaitable<void> deliver(A& state, Context<A>& ctx) = 0;

  // Whether it takes one of the mailbox's places (sent with `send`).
  [[nodiscard]] bool counted() const { return counted_; }

 private:
  bool counted_;
};

template <class A, class M>
class Request final : public Envelope<A> {
 public:
  using Slot = ReplySlot<reply_t<M>>;

  Request(M message, std::shared_ptr<Slot> slot, bool counted)
      : Envelope<A>(counted), message_(std::move(message)), slot_(std::move(slot)) {}
  // A request dropped unanswered (its actor stopped) tells its sender so.
  ~Request() override {
    if (slot_) slot_->fail(MailboxErrorKind::kClosed);
  }

  awaitable<void> deliver(A& state, Context<A>& ctx) override {
    if (slot_ && slot_->abandoned) co_return;
    if constexpr (std::is_void_v<reply_t<M>>) {
      co_await invoke_handler(state, std::move(message_), ctx);
      if (slot_) slot_->fill();
    } else {
      auto reply = co_await invoke_handler(state, std::move(message_), ctx);
      if (slot_) slot_->fill(std::move(reply));
    }
  }

 private:
  M message_;
  std::shared_ptr<Slot> slot_;  // null when nobody waits for the reply
};

#pragma GCC diagnostic pop

}  // namespace detail
}  // namespace qx::actor
