// Re-encoding of a body the strict walk has accepted, with every key and
// length in its shortest form and unknown fields left out. Needed only for
// the rare body whose keys or lengths are padded beyond 5 bytes, which the
// generated parser does not read.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "messages/wire_schema.h"

namespace qx::messages::detail {

// REQUIRES: `body` passed walk_message with `rules`.
[[nodiscard]] std::string canonical_form(const MessageRules& rules,
                                         std::span<const std::uint8_t> body);

}  // namespace qx::messages::detail
