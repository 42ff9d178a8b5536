// One service actor per type and context, created on first lookup.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>

#include "actor/actor.h"
#include "test_support.h"

namespace qx::actor {
namespace {

using testing::run_until_done;

// A message with an int reply and no fields; both services answer it with their running count.
struct Count {
  using Reply = int;
};

// Counts instances, so that tests see how many were created and are alive.
struct Counters {
  int created = 0;
  int alive = 0;
};
// Shared by every test in this file, so the tests that count reset it first.
Counters plain_counters;

struct PlainService {
  int handled = 0;
  // Cleared on a moved-from instance, so only the instance now holding the count decrements alive;
  // a move adds nothing to created or alive.
  bool counted = true;
  PlainService() {
    ++plain_counters.created;
    ++plain_counters.alive;
  }
  PlainService(PlainService&& other) noexcept : handled(other.handled) { other.counted = false; }
  ~PlainService() {
    if (counted) --plain_counters.alive;
  }
  int handle(Count, Context<PlainService>&) { return ++handled; }
};

struct CustomService {
  int base = 0;
  // The test expects lookup to start the service through this hook, so the first Count answers
  // 1000 + 1 = 1001 instead of 1.
  static Addr<CustomService> start_service(const Executor& ex) {
    return supervise(ex, CustomService{1000});
  }
  int handle(Count, Context<CustomService>&) { return ++base; }
};

TEST(Registry, CreatesTheServiceActorOnFirstLookupAndSharesIt) {
  plain_counters = {};
  // Uses run_until_done because a registered actor never ends by itself.
  run_until_done([&](Executor ex) -> awaitable<void> {
    auto first = lookup<PlainService>(ex);
    auto second = lookup<PlainService>(ex);
    EXPECT_EQ(first, second);
    EXPECT_EQ(co_await first.send(Count{}), 1);
    EXPECT_EQ(co_await second.send(Count{}), 2);  // the same state answers
    EXPECT_EQ(plain_counters.created, 1);
  });
}

TEST(Registry, UsesTheTypesOwnStartWhenItHasOne) {
  run_until_done([&](Executor ex) -> awaitable<void> {
    EXPECT_EQ(co_await lookup<CustomService>(ex).send(Count{}), 1001);
  });
}

TEST(Registry, ARegisteredActorIsFoundInsteadOfANewOne) {
  run_until_done([&](Executor ex) -> awaitable<void> {
    auto mine = start(ex, CustomService{5});
    // Registered before any lookup, so lookup returns this actor, and its base of 5 answers 6.
    register_service(ex, mine);
    EXPECT_EQ(lookup<CustomService>(ex), mine);
    EXPECT_EQ(co_await lookup<CustomService>(ex).send(Count{}), 6);
  });
}

TEST(Registry, OneRegistryPerContextAndItsActorsEndWithTheContext) {
  plain_counters = {};
  {
    boost::asio::io_context one(1);
    boost::asio::io_context two(1);
    EXPECT_NE(lookup<PlainService>(one.get_executor()), lookup<PlainService>(two.get_executor()));
    // poll runs each context's ready handlers without blocking, which run would do on services
    // that never end.
    one.poll();
    two.poll();
    EXPECT_EQ(plain_counters.alive, 2);  // the registries keep them
  }
  // Leaving the scope destroys both contexts, and with them their registries and services.
  EXPECT_EQ(plain_counters.alive, 0);
}

}  // namespace
}  // namespace qx::actor
