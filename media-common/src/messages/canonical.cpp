/*
 * Re-encodes a body that the strict walk has accepted, keeping only known fields and writing every
 * key and length in its shortest varint form. One cursor moves through the input. `records` copies
 * each known field's key and payload, skips unknown fields by wire type, and recurses into
 * sub-messages. Each sub-message is re-encoded into its own string first, because its length can
 * shrink. No read is bounds-checked; the code relies on the walk having accepted the body with the
 * same rules.
 */
#include "messages/canonical.h"

namespace qx::messages::detail {
namespace {

class Canonicaliser {
 public:
  explicit Canonicaliser(std::span<const std::uint8_t> body) : p_(body.data()) {}

  // Appends the records up to `limit` to `out`.
  void records(const MessageRules& rules, const std::uint8_t* limit, std::string& out) {
    while (p_ < limit) {
      const std::uint64_t key = varint();
      // Key 0x0a splits into field number 1 and wire type 2.
      const auto number = static_cast<std::uint32_t>(key >> 3);
      const auto wire_type = static_cast<std::uint8_t>(key & 7);
      const FieldRule* rule = rules.find(number);
      if (rule == nullptr) {
        skip(wire_type);
        continue;
      }
      // Keys are written in shortest form: a key padded as 0x8a 0x80 0x00 reads as 10 and is
      // written as the single byte 0x0a.
      put_varint(key, out);
      switch (rule->kind) {
        case FieldKind::Varint: {
          const std::uint8_t* start = p_;
          // Varint values are copied byte for byte, padding included; only keys and lengths are
          // shortened.
          varint();
          out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
          break;
        }
        case FieldKind::Fixed32:
          copy(4, out);
          break;
        case FieldKind::Fixed64:
          copy(8, out);
          break;
        case FieldKind::Text:
        case FieldKind::Bytes: {
          const auto length = static_cast<std::size_t>(varint());
          put_varint(length, out);
          copy(length, out);
          break;
        }
        case FieldKind::Message: {
          const auto length = static_cast<std::size_t>(varint());
          std::string inner;
          // p_ + length bounds the inner records, and on return p_ stands at that end.
          records(*rule->message, p_ + length, inner);
          put_varint(inner.size(), out);
          out += inner;
          break;
        }
      }
    }
  }

 private:
  std::uint64_t varint() {
    std::uint64_t value = 0;
    // At most 10 bytes are read, and bits beyond 64 are dropped.
    for (int shift = 0; shift < 70; shift += 7) {
      const std::uint8_t byte = *p_++;
      if (shift < 64) value |= std::uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) break;
    }
    return value;
  }

  static void put_varint(std::uint64_t value, std::string& out) {
    while (value >= 0x80) {
      out += static_cast<char>((value & 0x7f) | 0x80);
      value >>= 7;
    }
    out += static_cast<char>(value);
  }

  void copy(std::size_t length, std::string& out) {
    out.append(reinterpret_cast<const char*>(p_), length);
    p_ += length;
  }

  void skip(std::uint8_t wire_type) {
    switch (wire_type) {
      case kVarint:
        varint();
        break;
      case kSixtyFourBit:
        p_ += 8;
        break;
      case kLengthDelimited:
        p_ += varint();
        break;
      case kStartGroup:
        // The walk checked that the group ends with its own end record.
        for (;;) {
          const std::uint64_t key = varint();
          if ((key & 7) == kEndGroup) break;
          skip(static_cast<std::uint8_t>(key & 7));
        }
        break;
      case kThirtyTwoBit:
        p_ += 4;
        break;
      default:
        break;
    }
  }

  const std::uint8_t* p_;
};

}  // namespace

std::string canonical_form(const MessageRules& rules, std::span<const std::uint8_t> body) {
  std::string out;
  // The output is never longer than the body, because values are only shortened or dropped, so one
  // reservation is enough.
  out.reserve(body.size());
  Canonicaliser(body).records(rules, body.data() + body.size(), out);
  return out;
}

}  // namespace qx::messages::detail
