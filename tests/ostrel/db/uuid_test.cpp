// UUID texts: the four accepted forms and the parser's messages.
#include "db/models/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace qx::ostrel::db::models {
namespace {

// The canonical text every accepted form must print: lower case and hyphenated.
constexpr std::string_view kLower = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, AcceptsTheFourFormsInEitherCase) {
  // Hyphenated, 32-digit simple, braced, and `urn:uuid:`-prefixed forms, with the urn one also
  // mixing cases.
  const std::string_view forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",   "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",       "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67E55044-10b1-426f-9247-bb680e5fe0c8",
  };
  for (std::string_view form : forms) {
    const auto uuid = Uuid::parse(form);
    ASSERT_TRUE(uuid.has_value()) << form << ": " << uuid.error().text();
    EXPECT_EQ(uuid->to_string(), kLower);
  }
}

TEST(Uuid, RefusalsNameTheFirstFault) {
  // A text without hyphens is checked for length as the simple form. Positions count from 1 over
  // the whole text, prefix and brace included: the `g` ending a 36-character text is at 36, and
  // the `é` after the 9-character prefix is at 45 and is shown whole. Braces need the hyphenated
  // form, so a braced simple text has 1 group. Group numbers start at 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c",
       "invalid length: expected length 32 for simple format, found 31"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `g` at 36"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cx}",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `x` at 37"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c\xc3\xa9",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `\xc3\xa9` at 45"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
       "found `{` at 1"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8-", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid group length in group 4: expected 12, found 11"},
  };
  for (const auto& [text, message] : cases) {
    const auto uuid = Uuid::parse(text);
    ASSERT_FALSE(uuid.has_value()) << text;
    EXPECT_EQ(uuid.error().text(), message);
  }
}

// Version 4 puts '4' at index 14 and one of 8, 9, a or b at index 19. The set proves all 100
// values differ.
TEST(Uuid, RandomValuesAreVersion4AndDistinct) {
  std::set<Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid uuid = Uuid::random_v4();
    EXPECT_EQ(uuid.to_string()[14], '4');
    EXPECT_NE(std::string_view("89ab").find(uuid.to_string()[19]), std::string_view::npos);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
  // The nil uuid is all zeros.
  EXPECT_TRUE(Uuid::nil().is_nil());
  EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace qx::ostrel::db::models
