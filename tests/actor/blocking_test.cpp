// The pool for blocking tasks: work leaves the caller's thread and the caller
// resumes on its own.
#include <gtest/gtest.h>

#include <thread>

#include "actor/actor.h"
#include "test_support.h"

namespace qx::actor {
namespace {

TEST(Blocking, RunsOnThePoolAndResumesOnTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  testing::run([&](Executor) -> awaitable<void> {
    const auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(worker, caller);
    EXPECT_EQ(std::this_thread::get_id(), caller);
    co_await run_blocking([] {});
    EXPECT_EQ(std::this_thread::get_id(), caller);
  });
}

}  // namespace
}  // namespace qx::actor
