// The log function: errors reach standard error with the library's prefix, the rest is dropped.
#include <gtest/gtest.h>

#include "kpAPI.h"

namespace {

std::string captured(void (*emit)()) {
  testing::internal::CaptureStderr();
  emit();
  return testing::internal::GetCapturedStderr();
}

TEST(Message, WritesErrorsInBothForms) {
  EXPECT_EQ(captured([] { kpMessage(kpMessageError, std::string("cannot open 100%")); }),
            "[kpAPI] cannot open 100%\n");
  EXPECT_EQ(captured([] { kpMessage(kpMessageError, "effect_list size: %i", 3); }),
            "[kpAPI] effect_list size: 3\n");
}

TEST(Message, DropsLowerTypes) {
  EXPECT_EQ(captured([] {
              kpMessage(kpMessageInfo, "effect_list size: %i", 2);
              kpMessage(kpMessageDebug, std::string("debug"));
              kpMessage(kpMessageTrace, std::string("trace"));
            }),
            "");
}

}  // namespace
