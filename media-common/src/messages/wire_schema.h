// Per-message field tables built once from the generated descriptors, so that
// the strict walk looks a field up by its number without touching reflection.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qx::messages::detail {

// The wire types of the encoding.
inline constexpr std::uint8_t kVarint = 0;
inline constexpr std::uint8_t kSixtyFourBit = 1;
inline constexpr std::uint8_t kLengthDelimited = 2;
inline constexpr std::uint8_t kStartGroup = 3;
inline constexpr std::uint8_t kEndGroup = 4;
inline constexpr std::uint8_t kThirtyTwoBit = 5;

enum class FieldKind : std::uint8_t { Varint, Fixed32, Fixed64, Text, Bytes, Message };

// The only wire type accepted for a declared field of `kind`.
[[nodiscard]] constexpr std::uint8_t wire_type_of(FieldKind kind) noexcept {
  switch (kind) {
    case FieldKind::Varint:
      return kVarint;
    case FieldKind::Fixed32:
      return kThirtyTwoBit;
    case FieldKind::Fixed64:
      return kSixtyFourBit;
    case FieldKind::Text:
    case FieldKind::Bytes:
    case FieldKind::Message:
      return kLengthDelimited;
  }
  return kLengthDelimited;
}

struct MessageRules;

struct FieldRule {
  FieldKind kind = FieldKind::Varint;
  bool declared = false;                  // false: an unknown field number
  const MessageRules* message = nullptr;  // set for Message
  std::string entry;                      // "Message.field", or "Message.oneof" for a oneof member
};

struct MessageRules {
  std::vector<FieldRule> by_number;  // indexed by field number

  [[nodiscard]] const FieldRule* find(std::uint32_t number) const noexcept {
    if (number >= by_number.size() || !by_number[number].declared) return nullptr;
    return &by_number[number];
  }
};

// The rules of `descriptor` and of every message reachable from it. The
// tables live for the whole program; building them is thread-safe.
[[nodiscard]] const MessageRules& rules_for(const google::protobuf::Descriptor* descriptor);

}  // namespace qx::messages::detail
