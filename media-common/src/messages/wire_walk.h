// The strict walk over an encoded message: validates keys, wire types of
// declared fields, lengths, UTF-8 of texts and the nesting budget, and stops
// at the first fault with the path of the fields enclosing it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "media_common/decode.h"
#include "messages/wire_schema.h"

namespace qx::messages::detail {

inline constexpr std::uint32_t kNestingBudget = 100;

// What the walk learnt about a body it accepted.
struct WalkFacts {
  bool has_unknown_fields = false;  // some record had an undeclared field number
  // Some key or length was written in more than 5 bytes: valid, but beyond
  // what the generated parser reads, so the body must be re-encoded first.
  bool has_long_varints = false;
};

[[nodiscard]] std::expected<WalkFacts, DecodeError> walk_message(
    const MessageRules& rules, std::span<const std::uint8_t> body);

}  // namespace qx::messages::detail
