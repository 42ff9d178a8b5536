/*
 * Looks up the effective user's login name in the password database, answering "unknown" when the
 * lookup fails or the name is not valid UTF-8.
 */
#include "platform/user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/utf8.h"

namespace qx::platform {

std::string login_name() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer is too small: it doubles until it reaches 1 MiB, and past that the
    // error yields "unknown".
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) return "unknown";
    break;
  }
  std::string name = found->pw_name;
  if (!is_valid_utf8(name)) return "unknown";
  return name;
}

}  // namespace qx::platform
