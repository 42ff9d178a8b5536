// An actor whose address exists before its state: for a state whose
// construction must already hand out the actor's own address (a parent that
// gives a child a weak endpoint of itself). Messages sent meanwhile wait in
// the mailbox. Dropped without being started, the mailbox closes: senders
// get "Mailbox has closed" and weak forms stop upgrading.
// Threading: on the executor's thread only, like addresses.
//
//   Pending<Workspace> pending(executor);
//   auto built = Workspace::create(path, pending.context());
//   if (!built) return built.error();            // the actor never runs
//   Addr<Workspace> addr = std::move(pending).start(std::move(*built));
#pragma once

#include <memory>
#include <utility>

#include "actor/addr.h"
#include "actor/context.h"
#include "actor/detail/cell.h"
#include "actor/options.h"
#include "actor/start.h"
#include "actor/tokens.h"

namespace qx::actor {

template <class A>
class Pending {
 public:
  explicit Pending(const Executor& executor, MailboxOptions options = {})
      : cell_(std::make_shared<detail::Cell<A>>(executor, options, false)), context_(cell_) {}
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) = delete;
  Pending(const Pending&) = delete;
  ~Pending() {
    if (cell_) cell_->close();
  }

  // The context the actor will run with: its address, weak address and
  // executor are valid now; spawn and notify wait for the start.
  [[nodiscard]] const Context<A>& context() const { return context_; }

  // Places `state` and starts the run loop, as `start` does.
  [[nodiscard]] Addr<A> start(A state) && {
    auto cell = std::move(cell_);
    cell->place_state(std::move(state));
    return detail::run_cell(std::move(cell));
  }

 private:
  std::shared_ptr<detail::Cell<A>> cell_;
  Context<A> context_;
};

}  // namespace qx::actor
