// UTF-8 validation, shared by every place that must refuse or repair
// malformed text, and cutting text without splitting a character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qx::platform {

// The first fault of a byte string that is not UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;  // bytes of valid text before the fault
  // Bytes of the bad sequence; none when the text ends inside a sequence.
  std::optional<std::size_t> error_length{};

  // "invalid utf-8 sequence of 1 bytes from index 3" or
  // "incomplete utf-8 byte sequence from index 3".
  [[nodiscard]] std::string text() const;
  [[nodiscard]] std::string diagnostic() const;
};

// The first fault of `bytes`, or none when they are well-formed UTF-8: no
// overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept;

[[nodiscard]] inline bool is_valid_utf8(std::string_view text) noexcept {
  return !find_utf8_error(text);
}

// `bytes` with each maximal ill-formed sequence replaced by one U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// The longest start of `text` of at most `max_bytes` bytes that does not end
// inside a character: a cut that would split a multi-byte character moves
// back to that character's first byte. Valid UTF-8 stays valid.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace qx::platform
