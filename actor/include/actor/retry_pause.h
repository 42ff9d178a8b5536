// The pauses of a loop that retries something failing for a while (out of
// descriptors, say) until it works again. Main-thread use only.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>

namespace qx::actor {

// A run of failed tries: the pause before each next try starts short and
// doubles up to a longest one (by default from 4 ms to about a second), so
// that the loop neither spins nor leaves its work waiting long once the
// condition has passed. The owner waits the pause on a timer, never
// blocking, and logs the first failure of a run (failing() still false) and
// its end (succeeded() above 0) once each.
class RetryPause {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{4};
  static constexpr std::chrono::milliseconds kLongestPause{1024};

  RetryPause() = default;
  RetryPause(std::chrono::milliseconds first, std::chrono::milliseconds longest) noexcept
      : first_(first), longest_(longest), pause_(first) {}

  // True within a run, after its first failed try.
  [[nodiscard]] bool failing() const noexcept { return failed_tries_ > 0; }
  // Counts a failed try; yields the pause before the next one.
  std::chrono::milliseconds failed() noexcept {
    ++failed_tries_;
    return std::exchange(pause_, std::min(pause_ * 2, longest_));
  }
  // Ends the run; yields how many tries failed in it (0: there was none).
  int succeeded() noexcept {
    pause_ = first_;
    return std::exchange(failed_tries_, 0);
  }

 private:
  std::chrono::milliseconds first_ = kFirstPause;
  std::chrono::milliseconds longest_ = kLongestPause;
  int failed_tries_ = 0;
  std::chrono::milliseconds pause_ = kFirstPause;
};

}  // namespace qx::actor
