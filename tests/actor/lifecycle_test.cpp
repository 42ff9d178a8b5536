// When actors stop, what they release, and work that runs beside the mailbox.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "actor/actor.h"
#include "test_support.h"

namespace qx::actor {
namespace {

using testing::Gate;
using testing::joined;
using testing::Log;
using testing::run;
using testing::yield;

// Stands for what an actor owns (a socket, a store): logs its release.
struct Owned {
  Log log;
  explicit Owned(Log l) : log(std::move(l)) {}
  // A moved-from Owned is left without its log, so its destructor records nothing; only the final
  // holder logs "released".
  Owned(Owned&& other) noexcept : log(std::move(other.log)) {}
  ~Owned() {
    if (log) log->push_back("released");
  }
};

struct Work {
  int n;
};
struct Quit {};
struct Rendered {
  int n;
};

// Ends once the test opens `gate`: the test checks the actor mid-render.
awaitable<Rendered> render_later(int n, std::shared_ptr<Gate> gate) {
  co_await gate->pass();
  co_return Rendered{n};
}

struct Tracked {
  Log log;
  // Built from `log`, which is declared just above and so is already initialised here; swapping
  // the two members would pass an unset log.
  Owned owned{log};
  std::shared_ptr<Gate> render_on_start = nullptr;  // null: no render

  void started(Context<Tracked>& ctx) {
    log->push_back("started");
    // The render runs beside the mailbox; the log shows its Rendered result reaching
    // handle(Rendered) as a message.
    if (render_on_start) ctx.spawn(render_later(7, render_on_start));
  }
  void stopped(Context<Tracked>&) { log->push_back("stopped"); }
  awaitable<void> handle(Work w, Context<Tracked>& ctx) {
    log->push_back("work " + std::to_string(w.n));
    // notify puts the message on the actor's own queue, which the capacity test shows is not
    // limited by the mailbox capacity.
    if (w.n == 1) ctx.notify(Rendered{100});  // own queue
    // Keeps the handler suspended for two turns, so tests can watch the actor while work is queued
    // or running.
    co_await yield(2);
  }
  void handle(Rendered r, Context<Tracked>&) { log->push_back("rendered " + std::to_string(r.n)); }
  void handle(Quit, Context<Tracked>& ctx) { ctx.stop(); }
};

TEST(Lifecycle, StopsAndReleasesItsStateOnceUnreachableAndIdle) {
  auto log = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    std::optional<Addr<Tracked>> addr = start(ex, Tracked{log});
    // Queued before the last address goes: still handled, then the actor stops.
    EXPECT_TRUE(addr->do_send(Work{2}));
    EXPECT_TRUE(addr->do_send(Work{3}));
    auto weak = addr->downgrade();
    // This drops the last strong address, leaving only the weak one.
    addr.reset();
    co_await yield(2);
    EXPECT_EQ(log->back(), "work 2");  // not released while work is queued or running
    co_await yield(10);
    // After the queued work drains, the actor has ended and the weak address no longer upgrades.
    EXPECT_FALSE(weak.upgrade().has_value());
  });
  // "stopped" comes before "released": the stopped hook runs while the state, with its Owned,
  // still exists.
  EXPECT_EQ(joined(*log), "started,work 2,work 3,stopped,released");
}

TEST(Lifecycle, StopFromInsideClosesTheMailboxAndReleasesTheStateAtOnce) {
  auto log = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto addr = start(ex, Tracked{log});
    EXPECT_TRUE(co_await addr.send(Quit{}));
    EXPECT_EQ(joined(*log), "started,stopped,released");  // while `addr` is still held
    EXPECT_FALSE(addr.connected());
  });
}

TEST(Lifecycle, OwnQueueIsServedBetweenMessagesAndBypassesTheCapacity) {
  struct Case {
    bool own_queue_first;
    std::string order;
  };
  // With own_queue_first, the Rendered{100} queued by work 1 is served right after work 1. Without
  // it, that message waits until works 2 and 3 from the mailbox have been handled.
  for (const auto& c :
       {Case{true, "started,work 1,rendered 100,work 2,work 3,stopped,released"},
        Case{false, "started,work 1,work 2,work 3,rendered 100,stopped,released"}}) {
    auto log = std::make_shared<std::vector<std::string>>();
    run([&](Executor ex) -> awaitable<void> {
      auto addr = start(ex, Tracked{log},
                        MailboxOptions{.capacity = 1, .own_queue_first = c.own_queue_first});
      // Capacity is 1, yet both do_send calls succeed and the notified message still gets in,
      // since neither one takes a place.
      EXPECT_TRUE(addr.do_send(Work{1}));
      EXPECT_TRUE(addr.do_send(Work{2}));
      EXPECT_TRUE(co_await addr.send(Work{3}));
    });
    EXPECT_EQ(joined(*log), c.order) << "own queue first: " << c.own_queue_first;
  }
}

TEST(Lifecycle, BackgroundWorkKeepsTheActorAliveAndReportsThroughItsOwnQueue) {
  auto log = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto gate = std::make_shared<Gate>(ex);
    // Only a weak address is kept: the strong one dies at the end of this statement.
    auto weak = start(ex, Tracked{log, Owned{log}, gate}).downgrade();
    co_await yield(3);
    // No address is left, yet the render in flight keeps the actor running.
    EXPECT_TRUE(weak.upgrade().has_value());
    // Opening the gate lets the render finish and report "rendered 7". After that, with no work in
    // flight and no address left, the actor stops.
    gate->release();
  });
  EXPECT_EQ(joined(*log), "started,rendered 7,stopped,released");
}

TEST(Lifecycle, APendingActorTakesMailBeforeItsStateExistsAndServesItOnceStarted) {
  auto log = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    // The mailbox exists before any Tracked state does, so mail can be queued for the actor ahead
    // of time.
    Pending<Tracked> pending(ex);
    auto weak = pending.context().weak_address();
    EXPECT_TRUE(weak.upgrade().has_value());  // the state can hand this out while it is built
    if (auto early = weak.upgrade()) {
      EXPECT_TRUE(early->do_send(Work{2}));
    }
    // Mail sent to a pending actor waits: nothing is handled, and started does not run, until
    // start is called.
    co_await yield(3);
    EXPECT_TRUE(log->empty());
    // start consumes the pending actor and supplies its state. It then runs started before the
    // queued Work{2}, as the final log shows.
    auto addr = std::move(pending).start(Tracked{log});
    Work work{3};
    EXPECT_TRUE(co_await addr.send(work));
  });
  EXPECT_EQ(joined(*log), "started,work 2,work 3,stopped,released");
}

TEST(Lifecycle, APendingActorDroppedUnstartedClosesItsMailbox) {
  run([&](Executor ex) -> awaitable<void> {
    // Built in place inside an optional so the pending actor can be dropped without ever being
    // started.
    std::optional<Pending<Tracked>> pending(std::in_place, ex);
    auto addr = pending->context().address();
    auto weak = addr.downgrade();
    pending.reset();
    EXPECT_FALSE(addr.connected());
    EXPECT_FALSE(weak.upgrade().has_value());
    auto refused = co_await addr.send(Work{1});
    // An address kept from the dropped pending actor is refused with kClosed.
    EXPECT_EQ(refused, std::unexpected(MailboxError{MailboxErrorKind::kClosed}));
  });
}

// A source read only while the actor is idle, as a packet stream would be.
struct Reader {
  Log log;
  // The background task gets a handle to the actor's own queue and feeds it work.
  void started(Context<Reader>& ctx) { ctx.spawn(read_all(ctx.self_queue(), log)); }
  awaitable<void> handle(Work w, Context<Reader>&) {
    log->push_back("begin " + std::to_string(w.n));
    co_await yield(3);
    log->push_back("end " + std::to_string(w.n));
  }
  static awaitable<void> read_all(SelfQueue<Reader> queue, Log log) {
    // Reads only after wait_idle answers true, and stops after three reads or once it answers
    // false.
    for (int n = 1; n <= 3 && co_await queue.wait_idle(); ++n) {
      log->push_back("read " + std::to_string(n));
      queue.push(Work{n});
    }
  }
};

TEST(Lifecycle, WaitIdleHoldsBackgroundWorkWhileAHandlerRuns) {
  auto log = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    (void)start(ex, Reader{log});
    co_return;
  });
  // Each read comes after the previous "end": wait_idle stayed suspended through every yield
  // inside the handler.
  EXPECT_EQ(joined(*log), "read 1,begin 1,end 1,read 2,begin 2,end 2,read 3,begin 3,end 3");
}

struct Faulty {
  void handle(Work, Context<Faulty>&) { throw std::runtime_error("boom"); }
};

TEST(LifecycleDeathTest, AnExceptionEscapingAHandlerEndsTheProgramWithAFixedMessage) {
  // The threadsafe style runs the death test in a freshly started process, which gtest advises
  // when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run([](Executor ex) -> awaitable<void> {
                 auto addr = start(ex, Faulty{});
                 (void)addr.do_send(Work{1});
                 co_return;
               }),
               "actor run loop: boom");
}

}  // namespace
}  // namespace qx::actor
