// UTF-8 validation, shared by every place that must refuse malformed text.
#pragma once

#include <string_view>

namespace qx::platform {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace qx::platform
