// How long a test waits for what must happen.
#pragma once

#include <chrono>

namespace qx::test {

// Generous, for a loaded machine and the sanitizers (5 to 15 times slower):
// only a test that fails waits this long.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

}  // namespace qx::test
