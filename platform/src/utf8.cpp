#include "platform/utf8.h"

#include <fmt/core.h>

#include <cstdint>

namespace qx::platform {
namespace {

// The length of the sequence at the start of `bytes` (not empty): positive
// when it is a valid character; otherwise the negated length of its longest
// valid prefix (at least one byte), or zero when the text ends inside a
// valid prefix.
int sequence_length(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::uint8_t lead = p[0];
  if (lead < 0x80) return 1;
  int length = 0;
  std::uint8_t low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;   // overlong
    if (lead == 0xed) high = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;   // overlong
    if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) return 0;
    const std::uint8_t byte = p[i];
    const bool fits = i == 1 ? byte >= low && byte <= high : (byte & 0xc0) == 0x80;
    if (!fits) return -i;
  }
  return length;
}

}  // namespace

std::string Utf8Error::text() const {
  if (error_length) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_length,
                       valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::string Utf8Error::diagnostic() const {
  if (error_length) {
    return fmt::format("Utf8Error(valid_up_to: {}, error_len: {})", valid_up_to, *error_length);
  }
  return fmt::format("Utf8Error(valid_up_to: {}, error_len: none)", valid_up_to);
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {  // most text is ASCII: keep it cheap
      ++at;
      continue;
    }
    const int length = sequence_length(bytes.substr(at));
    if (length > 0) {
      at += static_cast<std::size_t>(length);
      continue;
    }
    Utf8Error error{.valid_up_to = at};
    if (length < 0) error.error_length = static_cast<std::size_t>(-length);
    return error;
  }
  return std::nullopt;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int length = sequence_length(bytes.substr(at));
    if (length > 0) {
      out.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
      continue;
    }
    out += "\xef\xbf\xbd";
    at = length < 0 ? at + static_cast<std::size_t>(-length) : bytes.size();
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // The byte at `cut` is the first one left out; while it continues a
  // character, that character would be split. A character has at most three
  // continuation bytes, so malformed text never backs up further.
  std::size_t cut = max_bytes;
  for (int step = 0; step < 3 && cut > 0; ++step) {
    if ((static_cast<unsigned char>(text[cut]) & 0xc0) != 0x80) break;
    --cut;
  }
  return text.substr(0, cut);
}

}  // namespace qx::platform
