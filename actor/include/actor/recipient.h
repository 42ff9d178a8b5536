// Type-erased endpoints for one message type: any actor that handles `M`.
// A Recipient keeps its actor alive like an Addr; a WeakRecipient does not.
// Both compare (and hash) equal when they lead to the same mailbox, so weak
// ones serve as keys of a set of subscribers.
// Threading: use them on the actor's executor only.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "actor/detail/cell.h"
#include "actor/detail/cell_base.h"
#include "actor/mailbox_error.h"
#include "actor/tokens.h"

namespace qx::actor {

namespace detail {

template <class M>
struct RecipientOps {
  awaitable<Result<M>> (*send)(StrongRef, M, std::optional<std::chrono::steady_clock::duration>);
  std::expected<void, MailboxError> (*do_send)(CellBase&, M);
};

template <class A, class M>
std::expected<void, MailboxError> post_to(CellBase& cell, M message) {
  return static_cast<Cell<A>&>(cell).post(std::move(message));
}

template <class A, class M>
inline constexpr RecipientOps<M> kRecipientOps{&Cell<A>::template request<M>, &post_to<A, M>};

}  // namespace detail

template <class M>
class WeakRecipient;

template <class M>
class Recipient {
 public:
  // Same as Addr::send: waits for room, then for the reply.
  [[nodiscard]] awaitable<Result<M>> send(M message) const {
    return ops_->send(ref_, std::move(message), std::nullopt);
  }
  // Same as Addr::send with a time limit on the reply.
  [[nodiscard]] awaitable<Result<M>> send(M message,
                                          std::chrono::steady_clock::duration limit) const {
    return ops_->send(ref_, std::move(message), limit);
  }
  // Same as Addr::do_send: never waits, ignores the capacity.
  [[nodiscard]] std::expected<void, MailboxError> do_send(M message) const {
    return ops_->do_send(*ref_.cell(), std::move(message));
  }
  [[nodiscard]] bool connected() const { return ref_.cell()->open(); }
  [[nodiscard]] WeakRecipient<M> downgrade() const;

  friend bool operator==(const Recipient& a, const Recipient& b) {
    return a.ref_.cell() == b.ref_.cell();
  }

 private:
  template <class A>
  friend class Addr;
  template <class N>
  friend class WeakRecipient;

  Recipient(detail::StrongRef ref, const detail::RecipientOps<M>* ops)
      : ref_(std::move(ref)), ops_(ops) {}

  detail::StrongRef ref_;
  const detail::RecipientOps<M>* ops_;
};

template <class M>
class WeakRecipient {
 public:
  // A strong endpoint while the actor runs; nullopt once it has stopped.
  [[nodiscard]] std::optional<Recipient<M>> upgrade() const {
    auto cell = cell_.lock();
    if (!cell || !cell->open()) return std::nullopt;
    return Recipient<M>(detail::StrongRef(std::move(cell)), ops_);
  }

  // Identity of the mailbox; the cell's memory stays allocated while any weak
  // reference exists, so the identity is never reused meanwhile.
  [[nodiscard]] const void* id() const { return id_; }

  friend bool operator==(const WeakRecipient& a, const WeakRecipient& b) { return a.id_ == b.id_; }
  friend auto operator<=>(const WeakRecipient& a, const WeakRecipient& b) {
    return std::compare_three_way{}(a.id_, b.id_);
  }

 private:
  friend class Recipient<M>;

  WeakRecipient(const std::shared_ptr<detail::CellBase>& cell, const detail::RecipientOps<M>* ops)
      : cell_(cell), ops_(ops), id_(cell.get()) {}

  std::weak_ptr<detail::CellBase> cell_;
  const detail::RecipientOps<M>* ops_;
  const void* id_;
};

template <class M>
WeakRecipient<M> Recipient<M>::downgrade() const {
  return WeakRecipient<M>(ref_.cell(), ops_);
}

}  // namespace qx::actor

template <class M>
struct std::hash<qx::actor::WeakRecipient<M>> {
  std::size_t operator()(const qx::actor::WeakRecipient<M>& r) const noexcept {
    return std::hash<const void*>{}(r.id());
  }
};
