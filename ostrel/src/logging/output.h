// Writing whole buffers to the process's standard streams, for log lines and
// the service's own output markers. Callable from any thread.
#pragma once

#include <string_view>

namespace qx::ostrel::logging {

// Hands `bytes` to the kernel in one write(2) when it takes them all; the loop
// only finishes a partial write, which a pipe or file under memory pressure
// may give. Failures are ignored: there is no better place to report them.
void write_all(int fd, std::string_view bytes) noexcept;

}  // namespace qx::ostrel::logging
