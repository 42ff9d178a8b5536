/*
 * Checks the UTF-8 helpers against tables of cases. find_utf8_error must name the first bad
 * sequence, is_valid_utf8 must agree with it, and to_utf8_lossy must give the expected replacement
 * text. utf8_prefix must cut text to a byte bound without splitting a character, and each prefix
 * it returns is checked again with is_valid_utf8.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::platform {
namespace {

TEST(Utf8, FaultsAndLossyText) {
  // r is what to_utf8_lossy should put in place of a fault. A broken or truncated sequence becomes
  // one r, and a forbidden form becomes one r for each of its bytes.
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string bytes;
    std::string fault;  // empty when valid
    std::string lossy;
  };
  // For "a\xe2\x82z", the lead byte at index 1 starts a 3-byte sequence, but 'z' at index 3 cannot
  // continue it. So the fault is 2 bytes from index 1, and the lossy text is a, r, z. In
  // "abc\xe2\x82" the text ends inside the sequence, so the fault is incomplete instead.
  const Case cases[] = {
      {"/media/clip.mov", "", "/media/clip.mov"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2", "ab" + r},
      {"a\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 1", "a" + r + "z"},
      {"abc\xe2\x82", "incomplete utf-8 byte sequence from index 3", "abc" + r},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0", r},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0", r + "x"},
      // Overlong forms, surrogates and code points above U+10FFFF: every byte
      // is a fault of its own.
      {"a\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1", "a" + r + r + r},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0", r + r},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0", r + r + r + r},
  };
  for (const auto& c : cases) {
    const auto fault = find_utf8_error(c.bytes);
    // A missing fault is compared as the empty string, the value the cases use for valid text.
    EXPECT_EQ(fault ? fault->text() : "", c.fault) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.fault.empty()) << c.bytes;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, PrefixNeverSplitsACharacter) {
  const std::string euro = "\xe2\x82\xac";
  const std::string smile = "\xf0\x9f\x98\x80";
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    std::string prefix;
  };
  // For "ab" followed by the euro sign with a bound of 4, the euro takes bytes 2 to 4. A cut after
  // byte 3 would split it, so the prefix stops at "ab".
  const Case cases[] = {
      {"ascii cut", "abcdef", 4, "abcd"},
      {"shorter than the bound", "abc", 4, "abc"},
      {"exactly the bound", "abcd", 4, "abcd"},
      {"bound of zero", "abc", 0, ""},
      {"cut after a whole character", "ab" + euro + "c", 5, "ab" + euro},
      {"inside a 2-byte character", "abc\xc3\xa9", 4, "abc"},
      {"inside a 3-byte character, after its first byte", "ab" + euro, 3, "ab"},
      {"inside a 3-byte character, before its last byte", "ab" + euro, 4, "ab"},
      {"inside a 4-byte character, before its last byte", "a" + smile, 4, "a"},
      {"inside a 4-byte character, after its first byte", "a" + smile + "b", 2, "a"},
      {"only one character, split", smile, 3, ""},
  };
  for (const Case& c : cases) {
    const std::string_view prefix = utf8_prefix(c.text, c.max_bytes);
    EXPECT_EQ(prefix, c.prefix) << c.name;
    // Every prefix, the empty one included, must itself be valid UTF-8, and a cut inside a
    // character would fail this.
    EXPECT_TRUE(is_valid_utf8(prefix)) << c.name;
  }
}

}  // namespace
}  // namespace qx::platform
