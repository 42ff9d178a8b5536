// The part of an actor's cell that does not depend on the actor type: its
// identity, the count of strong references and whether its mailbox is open.
// Threading: main-thread actors only; every member is used on the actor's executor.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <memory>
#include <utility>

#include "actor/tokens.h"

namespace qx::actor::detail {

class CellBase {
 public:
  explicit CellBase(const Executor& executor) : executor_(executor), wake_(executor) {
    wake_.expires_at(boost::asio::steady_timer::time_point::max());
  }
  CellBase(const CellBase&) = delete;
  CellBase& operator=(const CellBase&) = delete;
  virtual ~CellBase() = default;

  [[nodiscard]] bool open() const { return open_; }
  [[nodiscard]] const Executor& executor() const { return executor_; }

  void add_strong() { ++strong_; }
  void drop_strong() {
    if (--strong_ == 0) wake();
  }

 protected:
  // Wakes the run loop when it waits for work, so that it looks again.
  void wake() { wake_.cancel(); }

  Executor executor_;
  boost::asio::steady_timer wake_;  // never expires; cancelled to wake the loop
  std::size_t strong_ = 0;
  bool open_ = true;
};

// One counted strong reference: Addr and Recipient hold one each.
class StrongRef {
 public:
  explicit StrongRef(std::shared_ptr<CellBase> cell) : cell_(std::move(cell)) {
    cell_->add_strong();
  }
  StrongRef(const StrongRef& other) : StrongRef(other.cell_) {}
  StrongRef(StrongRef&& other) noexcept : StrongRef(other.cell_) {}
  StrongRef& operator=(StrongRef other) noexcept {
    std::swap(cell_, other.cell_);
    return *this;
  }
  ~StrongRef() { cell_->drop_strong(); }

  [[nodiscard]] const std::shared_ptr<CellBase>& cell() const { return cell_; }

 private:
  std::shared_ptr<CellBase> cell_;  // never null
};

}  // namespace qx::actor::detail
