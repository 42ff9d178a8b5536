/*
 * Checks an encoded message against precomputed field rules in a single forward pass, without
 * building any message. Walker keeps a cursor p_ and the body end: records loops over keys, field
 * checks the wire type and content of a declared field, nested descends into sub-messages with a
 * shrinking budget, and skip steps over unknown numbers, groups included. The first failure stores
 * its kind and text in error_ and returns false up the chain, and each enclosing declared field
 * adds its entry to the path.
 */
#include "messages/wire_walk.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/utf8.h"

namespace qx::messages::detail {
namespace {

// Indexed by wire type value, from 0 for Varint up to 5 for ThirtyTwoBit, in the order of the
// constants.
std::string_view wire_type_name(std::uint8_t wire_type) {
  constexpr std::string_view kNames[] = {"Varint",     "SixtyFourBit", "LengthDelimited",
                                         "StartGroup", "EndGroup",     "ThirtyTwoBit"};
  return wire_type < std::size(kNames) ? kNames[wire_type] : "Unknown";
}

// One pass over a body. Every read is bounded by the end of the whole body;
// a nested message's own length is checked once its records are done, which
// is when an overrun shows as "delimited length exceeded".
class Walker {
 public:
  explicit Walker(std::span<const std::uint8_t> body)
      : p_(body.data()), end_(body.data() + body.size()) {}

  std::expected<WalkFacts, DecodeError> run(const MessageRules& rules) {
    // The whole body is read as the outermost message, with the full nesting budget of 100.
    if (!records(rules, end_, kNestingBudget)) return std::unexpected(std::move(error_));
    return facts_;
  }

 private:
  bool fail(DecodeErrorKind kind, std::string description) {
    error_.kind = kind;
    error_.description = std::move(description);
    return false;
  }

  [[nodiscard]] std::size_t remaining() const noexcept {
    return static_cast<std::size_t>(end_ - p_);
  }

  // Up to 10 bytes; the bits beyond 64 of a 10th byte are dropped.
  bool varint(std::uint64_t& value, int& length) {
    // Little-endian groups of seven bits: bytes AC 02 give 0x2c | 2 << 7 = 300 with length 2. On
    // success, length counts the bytes read.
    value = 0;
    for (length = 0; length < 10; ++length) {
      if (p_ == end_) return fail(DecodeErrorKind::InvalidVarint, "invalid varint");
      const std::uint8_t byte = *p_++;
      value |= std::uint64_t{byte & 0x7fu} << (7 * length);
      if (byte < 0x80) {
        ++length;
        return true;
      }
    }
    return fail(DecodeErrorKind::InvalidVarint, "invalid varint");
  }

  bool skip_varint() {
    std::uint64_t value = 0;
    int length = 0;
    return varint(value, length);
  }

  bool key(std::uint32_t& number, std::uint8_t& wire_type) {
    std::uint64_t value = 0;
    int length = 0;
    // Fast path for a one-byte key; the p_ != end_ test matters for group skipping, where key is
    // called without the loop bound in records.
    if (p_ != end_ && *p_ < 0x80) {
      value = *p_++;
    } else {
      if (!varint(value, length)) return false;
      if (length > 5) facts_.has_long_varints = true;
    }
    if (value > 0xffffffffu)
      return fail(DecodeErrorKind::InvalidKey, fmt::format("invalid key value: {}", value));
    // The low three bits are the wire type and the rest is the number: key byte 0x12 gives wire
    // type 2 and field number 2.
    wire_type = static_cast<std::uint8_t>(value & 7);
    if (wire_type > kThirtyTwoBit) {
      return fail(DecodeErrorKind::InvalidWireTypeValue,
                  fmt::format("invalid wire type value: {}", wire_type));
    }
    number = static_cast<std::uint32_t>(value >> 3);
    if (number == 0) return fail(DecodeErrorKind::InvalidTag, "invalid tag value: 0");
    return true;
  }

  // A length prefix that must fit in what is left of the body.
  bool length_prefix(std::size_t& length) {
    std::uint64_t value = 0;
    int bytes = 0;
    if (!varint(value, bytes)) return false;
    if (bytes > 5) facts_.has_long_varints = true;
    // Checked against the end of the whole body, so a length that fits the body but not the
    // enclosing message is caught later, in nested.
    if (value > remaining()) return fail(DecodeErrorKind::BufferUnderflow, "buffer underflow");
    length = static_cast<std::size_t>(value);
    return true;
  }

  bool fixed(std::size_t width) {
    if (remaining() < width) return fail(DecodeErrorKind::BufferUnderflow, "buffer underflow");
    p_ += width;
    return true;
  }

  bool records(const MessageRules& rules, const std::uint8_t* limit, std::uint32_t budget) {
    while (p_ < limit) {
      std::uint32_t number = 0;
      std::uint8_t wire_type = 0;
      if (!key(number, wire_type)) return false;
      // Each level that fails inside a declared field pushes its entry while unwinding, so the
      // path runs from innermost to outermost, e.g. Transformation.effects before
      // Request.transformation; failures while skipping unknown fields add nothing.
      if (const FieldRule* rule = rules.find(number)) {
        if (!field(*rule, wire_type, budget)) {
          error_.path.push_back(rule->entry);
          return false;
        }
      } else {
        facts_.has_unknown_fields = true;
        if (!skip(number, wire_type, budget)) return false;
      }
    }
    return true;
  }

  bool field(const FieldRule& rule, std::uint8_t wire_type, std::uint32_t budget) {
    // Only the own wire type of the declared field is accepted, so a varint where a string is
    // declared fails here.
    if (const std::uint8_t expected = wire_type_of(rule.kind); wire_type != expected) {
      return fail(DecodeErrorKind::WrongWireType,
                  fmt::format("invalid wire type: {} (expected {})", wire_type_name(wire_type),
                              wire_type_name(expected)));
    }
    switch (rule.kind) {
      case FieldKind::Varint:
        return skip_varint();
      case FieldKind::Fixed32:
        return fixed(4);
      case FieldKind::Fixed64:
        return fixed(8);
      case FieldKind::Text:
      case FieldKind::Bytes: {
        std::size_t length = 0;
        if (!length_prefix(length)) return false;
        const std::string_view text(reinterpret_cast<const char*>(p_), length);
        p_ += length;
        // Bytes fields take any content; only Text is checked for UTF-8.
        if (rule.kind == FieldKind::Text && !platform::is_valid_utf8(text)) {
          return fail(DecodeErrorKind::InvalidUtf8,
                      "invalid string value: data is not UTF-8 encoded");
        }
        return true;
      }
      case FieldKind::Message:
        return nested(*rule.message, budget);
    }
    return true;
  }

  bool nested(const MessageRules& rules, std::uint32_t budget) {
    if (budget == 0) return fail(DecodeErrorKind::RecursionLimit, "recursion limit reached");
    std::size_t length = 0;
    if (!length_prefix(length)) return false;
    // Example: a sub-message declared 3 bytes long whose record needs 5 leaves p_ two bytes past
    // limit, which the check below reports.
    const std::uint8_t* limit = p_ + length;
    if (!records(rules, limit, budget - 1)) return false;
    if (p_ != limit)
      return fail(DecodeErrorKind::DelimitedLengthExceeded, "delimited length exceeded");
    return true;
  }

  bool skip(std::uint32_t number, std::uint8_t wire_type, std::uint32_t budget) {
    // The budget is checked before the wire type, so at budget 0 even an unknown varint is
    // refused.
    if (budget == 0) return fail(DecodeErrorKind::RecursionLimit, "recursion limit reached");
    switch (wire_type) {
      case kVarint:
        return skip_varint();
      case kSixtyFourBit:
        return fixed(8);
      case kThirtyTwoBit:
        return fixed(4);
      case kLengthDelimited: {
        std::size_t length = 0;
        if (!length_prefix(length)) return false;
        p_ += length;
        return true;
      }
      case kStartGroup:
        // Skips records until the end-group key, and one with a different number fails; inner
        // records are skipped with one less budget, so nested groups use it up.
        for (;;) {
          std::uint32_t inner_number = 0;
          std::uint8_t inner_type = 0;
          if (!key(inner_number, inner_type)) return false;
          if (inner_type == kEndGroup) {
            if (inner_number != number)
              return fail(DecodeErrorKind::UnexpectedEndGroup, "unexpected end group tag");
            return true;
          }
          if (!skip(inner_number, inner_type, budget - 1)) return false;
        }
      default:
        // Only wire type 4, an end-group key with no open group, reaches here, since key already
        // refused values above 5.
        return fail(DecodeErrorKind::UnexpectedEndGroup, "unexpected end group tag");
    }
  }

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  WalkFacts facts_;
  DecodeError error_;
};

}  // namespace

std::expected<WalkFacts, DecodeError> walk_message(const MessageRules& rules,
                                                   std::span<const std::uint8_t> body) {
  return Walker(body).run(rules);
}

}  // namespace qx::messages::detail
