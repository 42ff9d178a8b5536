// Writing whole buffers to a file descriptor, for log lines and the
// programs' own output markers. Callable from any thread.
#pragma once

#include <string_view>

namespace qx::platform {

// Hands `bytes` to the kernel in one write(2) when it takes them all, so that
// lines of concurrent writers never mix; the loop only finishes a partial
// write, which a pipe or file under memory pressure may give. Failures are
// ignored: there is no better place to report them.
void write_all(int fd, std::string_view bytes) noexcept;

}  // namespace qx::platform
