// The cell of one main-thread actor: its state, mailbox, own queue and the
// bookkeeping of its run loop. Shared by the run loop, addresses and
// background tasks; the state inside lives only until the actor stops.
// Threading: everything runs on the actor's (single-threaded) executor.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "actor/detail/cancellation.h"
#include "actor/detail/cell_base.h"
#include "actor/detail/envelope.h"
#include "actor/detail/reply.h"
#include "actor/options.h"

// See envelope.h: coroutine frames holding anonymous-namespace types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace qx::actor::detail {

template <class A>
class Cell final : public CellBase {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Item = std::unique_ptr<Envelope<A>>;

  Cell(const Executor& executor, A state, MailboxOptions options, bool supervised)
      : Cell(executor, options, supervised) {
    place_state(std::move(state));
  }
  // A cell whose state comes later (Pending): its mailbox takes messages at
  // once, and they wait until the state is placed and the loop starts.
  Cell(const Executor& executor, MailboxOptions options, bool supervised)
      : CellBase(executor),
        capacity_(options.capacity),
        supervised_(supervised),
        room_(executor),
        idle_(executor) {
    room_.expires_at(boost::asio::steady_timer::time_point::max());
    idle_.expires_at(boost::asio::steady_timer::time_point::max());
  }
  void place_state(A state) { state_.emplace(std::move(state)); }

  // `do_send`: queued at once, beyond the capacity; the reply is dropped.
  template <class M>
  std::expected<void, MailboxError> post(M message) {
    if (!open_) return std::unexpected(MailboxError{MailboxErrorKind::kClosed});
    enqueue(mailbox_, std::make_unique<Request<A, M>>(std::move(message), nullptr, false));
    return {};
  }

  // `send`: waits for room, then for the reply. `keep` holds the actor alive
  // meanwhile, as the sender's address would.
  template <class M>
  static awaitable<Result<M>> request(StrongRef keep, M message, std::optional<Duration> limit) {
    auto& cell = static_cast<Cell&>(*keep.cell());
    co_await cell.wait_for_room();
    if (!cell.open_) co_return std::unexpected(MailboxError{MailboxErrorKind::kClosed});
    auto slot = std::make_shared<ReplySlot<reply_t<M>>>(co_await boost::asio::this_coro::executor);
    AbandonGuard guard{*slot};
    cell.enqueue(cell.mailbox_, std::make_unique<Request<A, M>>(std::move(message), slot, true));
    co_return co_await slot->wait(limit);
  }

  // The actor's own queue: served between mailbox messages, never limited.
  template <class M>
  bool push_own(M message) {
    if (!open_) return false;
    enqueue(own_, std::make_unique<Request<A, M>>(std::move(message), nullptr, false));
    return true;
  }

  // Resumes once the actor waits for work (nothing running, nothing queued);
  // false when it has stopped instead.
  awaitable<bool> wait_idle() {
    while (open_ && !idle_now_) {
      co_await idle_.async_wait(as_result);
      co_await throw_if_cancelled();
    }
    co_return open_;
  }

  void request_stop() {
    stop_requested_ = true;
    wake();
  }

  void background_started() { ++background_; }
  void background_finished() {
    --background_;
    wake();
  }

  // --- used by the run loop only ---

  [[nodiscard]] A& state() { return *state_; }
  [[nodiscard]] bool supervised() const { return supervised_; }
  [[nodiscard]] bool take_stop_request() { return std::exchange(stop_requested_, false); }
  [[nodiscard]] bool reachable() const { return strong_ > 0; }

  // The next message: the mailbox first, then the own queue; null when both are empty.
  Item take_next() {
    for (auto* queue : {&mailbox_, &own_}) {
      if (queue->empty()) continue;
      Item item = std::move(queue->front());
      queue->pop_front();
      if (item->counted()) {
        --counted_;
        room_.cancel_one();  // the place goes to the sender waiting longest
      }
      return item;
    }
    return nullptr;
  }

  // Waits for a message, a stop request or a change of reachability.
  // Returns false when the actor has nothing to wait for: no strong address
  // and no background work is left.
  awaitable<bool> wait_for_work() {
    if (strong_ == 0 && background_ == 0) co_return false;
    idle_now_ = true;
    idle_.cancel();
    co_await wake_.async_wait(as_result);
    idle_now_ = false;
    co_return true;
  }

  // Closes the mailbox: queued senders and waiters learn "Mailbox has closed".
  void close() {
    open_ = false;
    idle_now_ = false;
    auto mailbox = std::move(mailbox_);
    auto own = std::move(own_);
    mailbox_.clear();
    own_.clear();
    counted_ = 0;
    room_.cancel();
    idle_.cancel();
  }

  void destroy_state() { state_.reset(); }

 private:
  void enqueue(std::deque<Item>& queue, Item item) {
    if (item->counted()) ++counted_;
    queue.push_back(std::move(item));
    idle_now_ = false;
    wake();
  }

  // Senders get their places in the order they asked for them. A freed place
  // wakes one waiting sender, not all of them: with many senders in line,
  // waking everyone for every place would cost the thread O(senders) per
  // message.
  awaitable<void> wait_for_room() {
    bool first_try = true;
    while (open_ && (counted_ >= capacity_ || (first_try && room_waiters_ > 0))) {
      first_try = false;
      ++room_waiters_;
      // A sender that stops waiting (cancelled) passes its wake-up on.
      struct Leave {
        Cell& cell;
        bool gave_up = true;
        ~Leave() {
          --cell.room_waiters_;
          if (gave_up && cell.counted_ < cell.capacity_) cell.room_.cancel_one();
        }
      } leave{*this};
      co_await room_.async_wait(as_result);
      co_await throw_if_cancelled();
      leave.gave_up = false;
    }
    // More than this sender's place is free: the next one in line may go too.
    if (room_waiters_ > 0 && counted_ + 1 < capacity_) room_.cancel_one();
  }

  std::optional<A> state_;
  std::deque<Item> mailbox_;
  std::deque<Item> own_;
  std::size_t capacity_;
  std::size_t counted_ = 0;       // queued messages that came through `send`
  std::size_t room_waiters_ = 0;  // senders waiting for room
  std::size_t background_ = 0;    // tasks started with Context::spawn, still running
  bool supervised_;
  bool stop_requested_ = false;
  bool idle_now_ = false;
  boost::asio::steady_timer room_;  // never expires; cancelled when a place frees up
  boost::asio::steady_timer idle_;  // never expires; cancelled when the loop goes idle
};

}  // namespace qx::actor::detail

#pragma GCC diagnostic pop
