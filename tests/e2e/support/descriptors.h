// The open descriptors of a running process, for tests that check the
// service leaves nothing open behind a client.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::e2e {

// Tells whether a descriptor, given by what it leads to, is counted.
using DescriptorFilter = std::function<bool(std::string_view target)>;

// What each open descriptor of `pid` leads to ("socket:[123]", "pipe:[45]",
// "/tmp/x/LOG"), or nullopt when /proc/<pid>/fd cannot be read.
[[nodiscard]] std::optional<std::vector<std::string>> descriptor_targets(pid_t pid);

// The number of open descriptors of `pid` that `counted` accepts (all when it
// is empty), or nullopt when they cannot be read.
[[nodiscard]] std::optional<std::size_t> open_descriptors(pid_t pid,
                                                          const DescriptorFilter& counted = {});

// Polls until `pid` has exactly `expected` counted descriptors. Gives up when
// the count has come no closer for `stall` (a service still working off what
// departed clients left it keeps coming closer), or after `limit` in all.
// Yields the last count seen.
[[nodiscard]] std::optional<std::size_t> wait_for_descriptors(pid_t pid, std::size_t expected,
                                                              std::chrono::milliseconds stall,
                                                              std::chrono::milliseconds limit,
                                                              const DescriptorFilter& counted = {});

// As above, giving up only after `timeout`, counting every descriptor.
[[nodiscard]] std::optional<std::size_t> wait_for_descriptors(pid_t pid, std::size_t expected,
                                                              std::chrono::milliseconds timeout);

}  // namespace qx::e2e
