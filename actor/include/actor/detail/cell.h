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
#include <list>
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
        own_queue_first_(options.own_queue_first),
        idle_(executor) {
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

  // The next message, or null when both queues are empty. Background results
  // in the own queue go before the next mailbox message, unless the actor
  // asked for its mailbox to be served first.
  Item take_next() {
    auto& first = own_queue_first_ ? own_ : mailbox_;
    auto& second = own_queue_first_ ? mailbox_ : own_;
    for (auto* queue : {&first, &second}) {
      if (queue->empty()) continue;
      Item item = std::move(queue->front());
      queue->pop_front();
      if (item->counted()) {
        --counted_;
        hand_out_room();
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
    for (auto* ticket : room_line_) ticket->wake_up.cancel();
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

  // A sender waiting for room. Each has its own wake-up, so that a freed
  // place wakes exactly the sender it is handed to.
  struct RoomTicket {
    explicit RoomTicket(const Executor& executor) : wake_up(executor) {
      wake_up.expires_at(boost::asio::steady_timer::time_point::max());
    }
    boost::asio::steady_timer wake_up;  // never expires; cancelled to wake
    bool granted = false;               // a place is held for this sender
  };

  // Hands the free places to the senders at the front of the line, oldest
  // first: O(1) per freed place, whatever the length of the line.
  void hand_out_room() {
    while (!room_line_.empty() && counted_ + granted_ < capacity_) {
      RoomTicket* ticket = room_line_.front();
      room_line_.pop_front();
      ticket->granted = true;
      ++granted_;
      ticket->wake_up.cancel();
    }
  }

  // Senders get their places strictly in the order they asked: a sender goes
  // straight in only when nobody is in line, and a freed place is handed to
  // the front of the line and held for it until it resumes, so a later sender
  // cannot take it meanwhile. Returns with a place (or a closed mailbox).
  awaitable<void> wait_for_room() {
    if (!open_ || (room_line_.empty() && counted_ + granted_ < capacity_)) co_return;
    RoomTicket ticket(executor_);
    auto place = room_line_.insert(room_line_.end(), &ticket);
    // Leaving the line: a sender that gives up (cancelled) after it was
    // handed a place passes that place on to the next in line.
    struct Leave {
      Cell& cell;
      RoomTicket& ticket;
      std::list<RoomTicket*>::iterator place;
      bool gave_up = true;
      ~Leave() {
        if (!ticket.granted) {
          cell.room_line_.erase(place);
          return;
        }
        --cell.granted_;
        if (gave_up && cell.open_) cell.hand_out_room();
      }
    } leave{*this, ticket, place};
    while (open_ && !ticket.granted) {
      co_await ticket.wake_up.async_wait(as_result);
      co_await throw_if_cancelled();
    }
    leave.gave_up = false;
  }

  std::optional<A> state_;
  std::deque<Item> mailbox_;
  std::deque<Item> own_;
  std::size_t capacity_;
  std::size_t counted_ = 0;           // queued messages that came through `send`
  std::size_t granted_ = 0;           // places handed to senders not yet back in
  std::list<RoomTicket*> room_line_;  // senders waiting for room, oldest first
  std::size_t background_ = 0;        // tasks started with Context::spawn, still running
  bool supervised_;
  bool own_queue_first_;
  bool stop_requested_ = false;
  bool idle_now_ = false;
  boost::asio::steady_timer idle_;  // never expires; cancelled when the loop goes idle
};

}  // namespace qx::actor::detail

#pragma GCC diagnostic pop
