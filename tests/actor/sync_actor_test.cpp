// Synchronous actors on a dedicated thread, answering the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actor/actor.h"
#include "test_support.h"

namespace qx::actor {
namespace {

using testing::run;
using testing::sleep_ms;

struct WhereAmI {
  using Reply = std::thread::id;
};
struct WhereBuilt {
  using Reply = std::thread::id;
};
struct WaitFor {
  using Reply = bool;
  std::shared_ptr<std::atomic<bool>> flag;
};
struct Append {
  std::string text;
};
struct Dump {
  using Reply = std::string;
};

// Records which threads built, served and destroyed it.
struct Journal {
  std::thread::id built_on = std::this_thread::get_id();
  std::string text;
  std::shared_ptr<std::thread::id> destroyed_on;

  explicit Journal(std::shared_ptr<std::thread::id> d) : destroyed_on(std::move(d)) {}
  Journal(Journal&&) = delete;
  ~Journal() { *destroyed_on = std::this_thread::get_id(); }

  std::thread::id handle(WhereAmI) const { return std::this_thread::get_id(); }
  std::thread::id handle(WhereBuilt) const { return built_on; }
  // True once `flag` is set; false after 10 s (the caller's thread was blocked).
  bool handle(WaitFor w) const {
    for (int i = 0; i < 10000 && !*w.flag; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return *w.flag;
  }
  void handle(Append a) { text += a.text; }
  std::string handle(Dump) const { return text; }
};

TEST(SyncActor, RunsOnItsOwnThreadAndEndsThereWithItsLastAddress) {
  auto destroyed_on = std::make_shared<std::thread::id>();
  std::thread::id served_on;
  run([&](Executor) -> awaitable<void> {
    auto journal = start_on_thread([destroyed_on] { return Journal(destroyed_on); });
    auto where = co_await journal.send(WhereAmI{});
    EXPECT_TRUE(where.has_value());
    served_on = where.value_or(std::this_thread::get_id());
    EXPECT_EQ(co_await journal.send(WhereBuilt{}), served_on);  // the factory ran there too
  });
  EXPECT_NE(served_on, std::this_thread::get_id());
  EXPECT_EQ(*destroyed_on, served_on);
}

awaitable<void> set_after_a_turn(std::shared_ptr<std::atomic<bool>> flag) {
  co_await testing::yield();
  *flag = true;
}

TEST(SyncActor, HandlesMessagesInOrderWithoutBlockingTheCaller) {
  auto destroyed_on = std::make_shared<std::thread::id>();
  run([&](Executor ex) -> awaitable<void> {
    auto journal = start_on_thread([destroyed_on] { return Journal(destroyed_on); });
    // The handler waits for the main thread to run on while its sender awaits.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    co_spawn(ex, set_after_a_turn(flag), TerminateOnException{"setter"});
    WaitFor wait{flag};  // named: see the g++ 12 note in actor.h
    EXPECT_EQ(co_await journal.send(std::move(wait)), true);

    for (const char* part : {"a", "b", "c"}) {
      Append append{part};
      EXPECT_TRUE(co_await journal.send(std::move(append)));
    }
    EXPECT_EQ(co_await journal.send(Dump{}), "abc");
  });
}

TEST(SyncActor, ARequestWhoseSenderStoppedWaitingIsSkipped) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto destroyed_on = std::make_shared<std::thread::id>();
  run([&](Executor ex) -> awaitable<void> {
    auto journal = start_on_thread([destroyed_on] { return Journal(destroyed_on); });
    // The actor is held until its sender of "lost" has stopped waiting.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    WaitFor hold{flag};  // named: see the g++ 12 note in actor.h
    co_spawn(ex, journal.send(std::move(hold)), TerminateOnException{"holder"});
    Append append{"lost"};
    EXPECT_EQ((co_await (journal.send(std::move(append)) || sleep_ms(5))).index(), 1u);
    *flag = true;
    EXPECT_EQ(co_await journal.send(Dump{}), "");
  });
}

}  // namespace
}  // namespace qx::actor
