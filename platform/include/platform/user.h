// The account that runs this process.
#pragma once

#include <string>

namespace qx::platform {

// The login name of the effective user, case kept. "unknown" when the
// account database has no entry for it or the name is not valid UTF-8.
std::string login_name();

}  // namespace qx::platform
