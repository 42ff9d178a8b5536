// Synchronous actors: a state built and served on a thread of its own, for
// blocking work (a store). Handlers are plain functions `Reply handle(M)` run
// on that thread one message at a time; senders on other executors await the
// reply without blocking their thread.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "actor/context_gate.h"
#include "actor/detail/reply.h"
#include "actor/fatal.h"
#include "actor/options.h"
#include "actor/tokens.h"

// See envelope.h: coroutine frames holding anonymous-namespace types.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

namespace qx::actor {

namespace detail {

template <class A>
class SyncEnvelope {
 public:
  virtual ~SyncEnvelope() = default;
  virtual void deliver(A& state) = 0;
};

// The reply slot belongs to the sender's executor: it is filled, failed and
// released only through handlers posted there, never on the actor's thread.
// Posts go through the sender's context gate: once that context shuts down,
// replies are dropped instead, and the context waits until this request is
// gone before it destroys its pending work.
template <class A, class M>
class SyncRequest final : public SyncEnvelope<A> {
 public:
  using Slot = ReplySlot<reply_t<M>>;

  SyncRequest(M message, std::shared_ptr<Slot> slot, Executor sender,
              std::shared_ptr<PostGate> gate)
      : message_(std::move(message)),
        slot_(std::move(slot)),
        sender_(std::move(sender)),
        gate_(std::move(gate)) {
    gate_->begin();
  }
  ~SyncRequest() override {
    if (slot_) {
      gate_->post(sender_, [slot = std::move(slot_)] { slot->fail(MailboxErrorKind::kClosed); });
    }
    gate_->end();
  }

  void deliver(A& state) override {
    if (slot_->abandoned) return;
    if constexpr (std::is_void_v<reply_t<M>>) {
      state.handle(std::move(message_));
      gate_->post(sender_, [slot = std::move(slot_)] { slot->fill(); });
    } else {
      auto reply = state.handle(std::move(message_));
      gate_->post(sender_, [slot = std::move(slot_), reply = std::move(reply)]() mutable {
        slot->fill(std::move(reply));
      });
    }
  }

 private:
  M message_;
  std::shared_ptr<Slot> slot_;
  Executor sender_;
  std::shared_ptr<PostGate> gate_;
};

template <class A>
using SyncChannel = boost::asio::experimental::concurrent_channel<void(
    boost::system::error_code, std::unique_ptr<SyncEnvelope<A>>)>;

template <class A, class F>
awaitable<void> serve_on_thread(SyncChannel<A>& channel, F factory) {
  A state = factory();
  for (;;) {
    auto [ec, envelope] = co_await channel.async_receive(as_result);
    if (ec) co_return;  // closed: the last address is gone
    envelope->deliver(state);
  }
}

// Owns the thread. Destroying the cell (with the last address) closes the
// mailbox and joins the thread, which destroys the state there.
template <class A>
class SyncCell {
 public:
  template <class F>
  SyncCell(F factory, MailboxOptions options)
      : channel_(context_.get_executor(), options.capacity) {
    boost::asio::co_spawn(context_, serve_on_thread<A>(channel_, std::move(factory)),
                          TerminateOnException{"synchronous actor"});
    thread_ = std::thread([this] { context_.run(); });
  }
  SyncCell(const SyncCell&) = delete;
  SyncCell& operator=(const SyncCell&) = delete;
  ~SyncCell() {
    channel_.close();
    // A handler that drops the last address of its own actor cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      fatal("synchronous actor: last address dropped on its own thread");
    }
    thread_.join();
  }

  [[nodiscard]] SyncChannel<A>& channel() { return channel_; }

 private:
  boost::asio::io_context context_{1};
  SyncChannel<A> channel_;
  std::thread thread_;
};

}  // namespace detail

template <class A>
class SyncAddr {
 public:
  // Queues `message` once the mailbox has room, then awaits the reply on the
  // caller's executor. kClosed only if the actor is gone (it ends only with
  // its last address, so in practice never).
  template <class M>
  [[nodiscard]] awaitable<Result<M>> send(M message) const {
    return request<M>(cell_, std::move(message));
  }

  [[nodiscard]] bool connected() const { return cell_->channel().is_open(); }

  friend bool operator==(const SyncAddr& a, const SyncAddr& b) { return a.cell_ == b.cell_; }

  // Made by start_on_thread.
  explicit SyncAddr(std::shared_ptr<detail::SyncCell<A>> cell) : cell_(std::move(cell)) {}

 private:
  template <class M>
  static awaitable<Result<M>> request(std::shared_ptr<detail::SyncCell<A>> cell, M message) {
    auto sender = co_await boost::asio::this_coro::executor;
    auto gate = ContextGate::of(sender).gate();
    auto slot = std::make_shared<detail::ReplySlot<reply_t<M>>>(sender);
    detail::AbandonGuard guard{*slot};
    auto [ec] =
        co_await cell->channel().async_send(boost::system::error_code{},
                                            std::make_unique<detail::SyncRequest<A, M>>(
                                                std::move(message), slot, sender, std::move(gate)),
                                            as_result);
    if (ec) co_return std::unexpected(MailboxError{MailboxErrorKind::kClosed});
    co_return co_await slot->wait(std::nullopt);
  }

  std::shared_ptr<detail::SyncCell<A>> cell_;
};

// Starts a synchronous actor on a new thread. `factory` runs once, on that
// thread, and builds the state; the thread then serves messages until the
// last SyncAddr is gone, then destroys the state and ends (joined by whoever
// drops that address).
template <class F>
[[nodiscard]] auto start_on_thread(F factory, MailboxOptions options = {})
    -> SyncAddr<std::invoke_result_t<F&>> {
  using A = std::invoke_result_t<F&>;
  return SyncAddr<A>(std::make_shared<detail::SyncCell<A>>(std::move(factory), options));
}

}  // namespace qx::actor

#pragma GCC diagnostic pop
