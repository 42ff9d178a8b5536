// The pauses between tries to store render results again after the store
// failed: the first one, then each twice the one before, up to the longest.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

namespace qx::ostrel::workspace {

class StorePauses {
 public:
  StorePauses(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest), next_(first) {}

  // The pause before the next try; the one after it is twice as long.
  [[nodiscard]] std::chrono::milliseconds next() {
    return std::exchange(next_, std::min(next_ * 2, longest_));
  }
  // Back to the first pause, for the next run of failures.
  void reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds next_;
};

}  // namespace qx::ostrel::workspace
