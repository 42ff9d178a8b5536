/*
 * Parses UUID text in three shapes: a "urn:uuid:" prefix, enclosing braces or neither, followed by
 * either 32 bare hex digits or five hyphen-separated groups of 8-4-4-4-12 digits. Each failure is
 * a UuidError whose kind selects which of its fields carry data; text() renders it as a message
 * and diagnostic() as a structured form. to_string writes the lowercase hyphenated form, and
 * random_v4 fills bytes from std::random_device and then sets the version and variant bits.
 */
#include "db/models/uuid.h"

#include <fmt/core.h>

#include <algorithm>
#include <random>

namespace qx::ostrel::db::models {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kGroupLengths[] = {8, 4, 4, 4, 12};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole UTF-8 character that starts at `at`, so that the message shows
// the character and not one of its bytes.
std::string character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // A lead byte of 0xf0 and up starts a four-byte character, 0xe0 three and 0xc0 two; ASCII and
  // stray continuation bytes count as one. substr stops at the end of the text.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  return std::string(text.substr(at, length));
}

// REQUIRES: `digits` holds exactly 32 hexadecimal digits.
Uuid from_digits(std::string_view digits) {
  Uuid::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte i comes from digits 2i and 2i+1, high nibble first: "a5" gives 165.
    bytes[i] =
        static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  }
  return Uuid(bytes);
}

}  // namespace

std::string UuidError::text() const {
  switch (kind) {
    case UuidErrorKind::InvalidCharacter:
      return fmt::format(
          "invalid character: expected an optional prefix of `urn:uuid:` followed by "
          "[0-9a-fA-F-], found `{}` at {}",
          character, position);
    case UuidErrorKind::SimpleLength:
      return fmt::format("invalid length: expected length 32 for simple format, found {}", found);
    case UuidErrorKind::GroupCount:
      return fmt::format("invalid group count: expected 5, found {}", found);
    case UuidErrorKind::GroupLength:
      return fmt::format("invalid group length in group {}: expected {}, found {}", group, expected,
                         found);
  }
  // Reached only for a kind value outside the enumerators.
  return "failed to parse a UUID";
}

std::string UuidError::diagnostic() const {
  switch (kind) {
    case UuidErrorKind::InvalidCharacter:
      // {:?} prints the character quoted and escaped.
      return fmt::format("InvalidCharacter(character: {:?}, position: {})", character, position);
    case UuidErrorKind::SimpleLength:
      return fmt::format("SimpleLength(found: {})", found);
    case UuidErrorKind::GroupCount:
      return fmt::format("GroupCount(found: {})", found);
    case UuidErrorKind::GroupLength:
      return fmt::format("GroupLength(group: {}, expected: {}, found: {})", group, expected, found);
  }
  return "Unknown";
}

Uuid Uuid::random_v4() {
  thread_local std::random_device source;
  Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Each draw supplies four bytes, lowest byte first.
    const std::uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // Keeps the low nibble and sets the high nibble to 4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // Keeps the low six bits and sets the top two bits to 10.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::expected<Uuid, UuidError> Uuid::parse(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  // offset is the length stripped from the front, so error positions count from the start of the
  // full text.
  if (text.starts_with(kUrnPrefix)) {
    body.remove_prefix(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '-' && hex_value(body[i]) < 0) {
      // Positions are 1-based: in "urn:uuid:x..." the x is body index 0 with offset 9, so position
      // 10.
      return std::unexpected(UuidError{.kind = UuidErrorKind::InvalidCharacter,
                                       .character = character_at(body, i),
                                       .position = offset + i + 1});
    }
  }
  // Only text with no prefix and no braces can use the simple form; braced or prefixed text
  // without hyphens goes on to the group check and fails with GroupCount, found 1.
  if (offset == 0 && body.find('-') == std::string_view::npos) {
    if (body.size() != 32) {
      return std::unexpected(UuidError{.kind = UuidErrorKind::SimpleLength, .found = body.size()});
    }
    return from_digits(body);
  }
  const auto groups = static_cast<std::size_t>(std::ranges::count(body, '-')) + 1;
  if (groups != std::size(kGroupLengths)) {
    return std::unexpected(UuidError{.kind = UuidErrorKind::GroupCount, .found = groups});
  }
  std::string digits;
  std::size_t start = 0;
  for (std::size_t group = 0; group < groups; ++group) {
    // The last group has no hyphen after it, so npos is clamped to the body length.
    const std::size_t end = std::min(body.find('-', start), body.size());
    // e.g. a first group of 7 digits fails with group 0, expected 8, found 7.
    if (end - start != kGroupLengths[group]) {
      return std::unexpected(UuidError{.kind = UuidErrorKind::GroupLength,
                                       .found = end - start,
                                       .group = group,
                                       .expected = kGroupLengths[group]});
    }
    digits.append(body.substr(start, end - start));
    // Skips the hyphen; the count check leaves exactly four hyphens, so each group ends at one of
    // them or at the end of the body.
    start = end + 1;
  }
  return from_digits(digits);
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes_[i] >> 4]);
    text.push_back(kHex[bytes_[i] & 0x0f]);
  }
  return text;
}

}  // namespace qx::ostrel::db::models
