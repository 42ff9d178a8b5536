// Addresses of a main-thread actor. An Addr keeps the actor alive; a WeakAddr
// does not and stops upgrading once the actor has stopped.
// Threading: copy, use and destroy them on the actor's executor only (the
// count of strong references is not atomic). Another thread reaches an actor by
// posting to its executor a function that shares an address made there, e.g. a
// std::shared_ptr<Addr<A>> created on the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include "actor/detail/cell.h"
#include "actor/detail/cell_base.h"
#include "actor/mailbox_error.h"
#include "actor/recipient.h"
#include "actor/tokens.h"

namespace qx::actor {

template <class A>
class WeakAddr;

namespace detail {
struct Access;
}  // namespace detail

template <class A>
class Addr {
 public:
  // Queues `message` once the mailbox has room (waiting in line while it is
  // full), then waits for the handler's reply. Errors: kClosed when the actor
  // has stopped, or stops before it handled the message.
  template <class M>
  [[nodiscard]] awaitable<Result<M>> send(M message) const {
    return detail::Cell<A>::template request<M>(ref_, std::move(message), std::nullopt);
  }
  // As above; kTimedOut when no reply came within `limit` after queueing (a
  // message not yet handled by then is skipped).
  template <class M>
  [[nodiscard]] awaitable<Result<M>> send(M message,
                                          std::chrono::steady_clock::duration limit) const {
    return detail::Cell<A>::template request<M>(ref_, std::move(message), limit);
  }
  // Queues `message` at once, regardless of the capacity, and drops the reply.
  // Fails only when the mailbox is closed.
  template <class M>
  [[nodiscard]] std::expected<void, MailboxError> do_send(M message) const {
    return cell().post(std::move(message));
  }

  // Whether the mailbox still takes messages (the actor has not stopped).
  [[nodiscard]] bool connected() const { return cell().open(); }
  [[nodiscard]] WeakAddr<A> downgrade() const;
  // This actor as an endpoint for `M` (a message type it handles).
  template <class M>
  [[nodiscard]] Recipient<M> recipient() const {
    return Recipient<M>(ref_, &detail::kRecipientOps<A, M>);
  }

  friend bool operator==(const Addr& a, const Addr& b) { return a.ref_.cell() == b.ref_.cell(); }

 private:
  template <class B>
  friend class WeakAddr;
  friend struct detail::Access;

  explicit Addr(std::shared_ptr<detail::CellBase> cell) : ref_(std::move(cell)) {}
  detail::Cell<A>& cell() const { return static_cast<detail::Cell<A>&>(*ref_.cell()); }

  detail::StrongRef ref_;
};

template <class A>
class WeakAddr {
 public:
  // A strong address while the actor runs; nullopt once it has stopped.
  [[nodiscard]] std::optional<Addr<A>> upgrade() const {
    auto cell = cell_.lock();
    if (!cell || !cell->open()) return std::nullopt;
    return Addr<A>(std::move(cell));
  }

  friend bool operator==(const WeakAddr& a, const WeakAddr& b) {
    return !a.cell_.owner_before(b.cell_) && !b.cell_.owner_before(a.cell_);
  }

 private:
  template <class B>
  friend class Addr;
  friend struct detail::Access;

  explicit WeakAddr(std::weak_ptr<detail::CellBase> cell) : cell_(std::move(cell)) {}

  std::weak_ptr<detail::CellBase> cell_;
};

template <class A>
WeakAddr<A> Addr<A>::downgrade() const {
  return WeakAddr<A>(ref_.cell());
}

namespace detail {

// Builds addresses from cells, for the toolkit's own code.
struct Access {
  template <class A>
  static Addr<A> strong(std::shared_ptr<CellBase> cell) {
    return Addr<A>(std::move(cell));
  }
  template <class A>
  static WeakAddr<A> weak(const std::shared_ptr<CellBase>& cell) {
    return WeakAddr<A>(cell);
  }
};

}  // namespace detail
}  // namespace qx::actor
