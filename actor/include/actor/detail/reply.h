// The reply slot of one request: filled exactly once (a reply, or closed when
// the request is dropped unanswered) and awaited by its sender.
// Threading: lives on the sender's executor; other threads reach it by posting.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <expected>
#include <optional>
#include <type_traits>

#include "actor/mailbox_error.h"
#include "actor/tokens.h"

// See envelope.h: coroutine frames holding anonymous-namespace types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace qx::actor {

namespace detail {

template <class M>
struct ReplyOf {
  using type = void;
};
template <class M>
requires requires {
  typename M::Reply;
}
struct ReplyOf<M> {
  using type = typename M::Reply;
};

}  // namespace detail

// The reply type a message declares with `using Reply = ...;` (void when absent).
template <class M>
using reply_t = typename detail::ReplyOf<M>::type;

// What a request yields to its sender.
template <class M>
using Result = std::expected<reply_t<M>, MailboxError>;

namespace detail {

template <class R>
class ReplySlot {
 public:
  explicit ReplySlot(const Executor& sender) : timer_(sender) {
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
  }

  // Set by the sender when it no longer waits: the request is then skipped.
  std::atomic<bool> abandoned{false};

  [[nodiscard]] bool filled() const { return result_.has_value(); }

  template <class... V>
  void fill(V&&... value) {
    if (filled()) return;
    result_.emplace(std::in_place, std::forward<V>(value)...);
    timer_.cancel();
  }
  void fail(MailboxErrorKind kind) {
    if (filled()) return;
    result_.emplace(std::unexpected(MailboxError{kind}));
    timer_.cancel();
  }

  // Waits for the reply, at most `limit` when one is given. Cancelling the
  // waiting coroutine throws operation_aborted and abandons the request.
  awaitable<std::expected<R, MailboxError>> wait(
      std::optional<std::chrono::steady_clock::duration> limit) {
    if (limit) timer_.expires_after(*limit);
    while (!filled()) {
      auto [ec] = co_await timer_.async_wait(as_result);
      if (filled()) break;
      abandoned = true;
      // Only fill and fail cancel the timer; any other abort is the caller's.
      if (ec) throw boost::system::system_error(ec);
      co_return std::unexpected(MailboxError{MailboxErrorKind::kTimedOut});
    }
    co_return std::move(*result_);
  }

 private:
  boost::asio::steady_timer timer_;
  std::optional<std::expected<R, MailboxError>> result_;
};

// Marks the slot abandoned when the waiting sender goes away early (its
// coroutine destroyed or cancelled), so that the receiver skips the request.
template <class R>
struct AbandonGuard {
  ReplySlot<R>& slot;
  ~AbandonGuard() {
    if (!slot.filled()) slot.abandoned = true;
  }
};

}  // namespace detail
}  // namespace qx::actor

#pragma GCC diagnostic pop
