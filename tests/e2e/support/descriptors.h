// The open descriptors of a running process, for tests that check the
// service leaves nothing open behind a client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace qx::e2e {

// The number of entries in /proc/<pid>/fd, or nullopt when it cannot be read.
[[nodiscard]] std::optional<std::size_t> open_descriptors(pid_t pid);

// Polls until `pid` has exactly `expected` open descriptors or `timeout` has
// passed; yields the last count seen (nullopt when unreadable).
[[nodiscard]] std::optional<std::size_t> wait_for_descriptors(pid_t pid, std::size_t expected,
                                                              std::chrono::milliseconds timeout);

}  // namespace qx::e2e
