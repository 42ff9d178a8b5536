#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qx::platform {
namespace {

TEST(Utf8, FaultsAndLossyText) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string bytes;
    std::string fault;  // empty when valid
    std::string lossy;
  };
  const Case cases[] = {
      {"/media/clip.mov", "", "/media/clip.mov"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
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
    EXPECT_EQ(fault ? fault->text() : "", c.fault) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.fault.empty()) << c.bytes;
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
}  // namespace qx::platform
