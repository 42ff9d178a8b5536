// A 128-bit UUID: parsing of the four text forms clients may use, the
// hyphenated lower-case text that the service writes everywhere, random
// version-4 values and the nil value.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace qx::ostrel::db::models {

enum class UuidErrorKind { InvalidCharacter, SimpleLength, GroupCount, GroupLength };

struct UuidError {
  UuidErrorKind kind = UuidErrorKind::InvalidCharacter;
  std::string character{};   // InvalidCharacter: the offending character (UTF-8)
  std::size_t position = 0;  // InvalidCharacter: byte position from 1 over the whole text
  std::size_t found = 0;     // length (SimpleLength, GroupLength) or group count (GroupCount)
  std::size_t group = 0;     // GroupLength: the group's index from 0
  std::size_t expected = 0;  // GroupLength: the length that group must have

  // The parser's message, for example "invalid group count: expected 5, found 3".
  [[nodiscard]] std::string text() const;
  // "GroupCount(found: 3)".
  [[nodiscard]] std::string diagnostic() const;
};

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID, all zero.
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  [[nodiscard]] static constexpr Uuid nil() { return Uuid(); }
  // A random version-4 UUID from the system's random source.
  [[nodiscard]] static Uuid random_v4();
  // Accepts, with hexadecimal digits of either case: 32 digits, the hyphenated
  // 8-4-4-4-12 form, the hyphenated form in braces and "urn:uuid:" followed by
  // the hyphenated form. Anything else fails with the fault found first.
  [[nodiscard]] static std::expected<Uuid, UuidError> parse(std::string_view text);

  [[nodiscard]] bool is_nil() const { return *this == Uuid(); }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  // The 36-character hyphenated lower-case form.
  [[nodiscard]] std::string to_string() const;

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace qx::ostrel::db::models

template <>
struct std::hash<qx::ostrel::db::models::Uuid> {
  std::size_t operator()(const qx::ostrel::db::models::Uuid& uuid) const noexcept {
    // A random UUID is already well mixed: fold its two halves.
    std::uint64_t high = 0, low = 0;
    for (int i = 0; i < 8; ++i) high = (high << 8) | uuid.bytes()[i];
    for (int i = 8; i < 16; ++i) low = (low << 8) | uuid.bytes()[i];
    return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ULL));
  }
};
