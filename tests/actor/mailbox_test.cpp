// Mailbox guarantees: run to completion, capacity, replies, closed mailboxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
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
using testing::sleep_ms;
using testing::yield;

struct Hold {};  // handled by waiting at the gate
struct Seq {
  using Reply = int;
  int n;
};

struct Recorder {
  Log log;
  std::shared_ptr<Gate> gate;
  awaitable<void> handle(Hold, Context<Recorder>&) {
    log->push_back("hold");
    co_await gate->pass();
  }
  awaitable<int> handle(Seq s, Context<Recorder>&) {
    log->push_back("begin " + std::to_string(s.n));
    co_await yield(3);  // gives other work the chance to interleave, if it could
    log->push_back("end " + std::to_string(s.n));
    co_return s.n * 2;
  }
};

awaitable<void> send_and_record(Addr<Recorder> to, int n, Log replies) {
  auto reply = co_await to.send(Seq{n});
  replies->push_back(reply ? std::to_string(*reply) : std::string(reply.error().text()));
}

// The numbers of the Seq messages whose handling began, in order: "1,2,3".
std::string begun(const std::vector<std::string>& log) {
  std::vector<std::string> begins;
  for (const auto& line : log) {
    if (line.starts_with("begin")) begins.push_back(line.substr(6));
  }
  return joined(begins);
}

TEST(Mailbox, HandlesOneMessageAtATimeAndAwaitsEachHandler) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto replies = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto gate = std::make_shared<Gate>(ex);
    gate->release();
    auto addr = start(ex, Recorder{log, gate});
    for (int n = 1; n <= 3; ++n) {
      co_spawn(ex, send_and_record(addr, n, replies), TerminateOnException{"test"});
    }
    co_return;
  });
  EXPECT_EQ(joined(*log), "begin 1,end 1,begin 2,end 2,begin 3,end 3");
  EXPECT_EQ(joined(*replies), "2,4,6");  // one reply each, the handler's value
}

TEST(Mailbox, SendWaitsForRoomAtCapacity16) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto replies = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto gate = std::make_shared<Gate>(ex);
    auto addr = start(ex, Recorder{log, gate});
    EXPECT_TRUE(addr.do_send(Hold{}));
    co_await yield(2);  // the actor is now inside Hold, its mailbox empty
    for (int n = 1; n <= 17; ++n) {
      co_spawn(ex, send_and_record(addr, n, replies), TerminateOnException{"test"});
    }
    co_await yield(2);
    // 16 places are taken and the 17th sender waits outside, so a message
    // that does not wait for room gets in ahead of it.
    EXPECT_TRUE(addr.do_send(Seq{100}));
    gate->release();
  });
  EXPECT_EQ(begun(*log), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,100,17");
  EXPECT_EQ(replies->size(), 17u);
}

TEST(Mailbox, ManySendersInLineGetTheirPlacesInOrderAndOneThatGivesUpLosesNoPlace) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto log = std::make_shared<std::vector<std::string>>();
  auto replies = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto gate = std::make_shared<Gate>(ex);
    auto addr = start(ex, Recorder{log, gate}, MailboxOptions{.capacity = 2});
    EXPECT_TRUE(addr.do_send(Hold{}));
    co_await yield(2);
    for (int n = 1; n <= 3; ++n) {
      co_spawn(ex, send_and_record(addr, n, replies), TerminateOnException{"test"});
    }
    // In line behind the third, this one gives up before a place is free.
    auto gives_up = [addr]() -> awaitable<void> {
      Seq seq{99};
      (void)co_await (addr.send(seq) || sleep_ms(5));
    };
    co_spawn(ex, gives_up(), TerminateOnException{"test"});
    for (int n = 4; n <= 40; ++n) {
      co_spawn(ex, send_and_record(addr, n, replies), TerminateOnException{"test"});
    }
    co_await sleep_ms(20);
    gate->release();
  });
  std::vector<std::string> expected;
  for (int n = 1; n <= 40; ++n) expected.push_back(std::to_string(n));
  EXPECT_EQ(begun(*log), joined(expected));
  EXPECT_EQ(replies->size(), 40u);
}

// A handler that never suspends: one turn of the run loop may take several
// messages, and the senders waiting for room are woken in between.
struct Counter {
  Log log;
  int handle(Seq s, Context<Counter>&) {
    log->push_back(std::to_string(s.n));
    return s.n;
  }
};

awaitable<void> send_seq(Addr<Counter> to, int n) {
  (void)co_await to.send(Seq{n});
}

awaitable<void> cancel_after(boost::asio::cancellation_signal& signal, int turns) {
  co_await yield(turns);
  signal.emit(boost::asio::cancellation_type::terminal);
}

// Senders 1..`senders` ask a capacity-3 mailbox in that order; each sender
// named in `gives_up` is cancelled that many turns after all have asked.
// Answers the numbers handled, in order.
std::vector<int> handled_in_order(int senders, const std::map<int, int>& gives_up) {
  auto log = std::make_shared<std::vector<std::string>>();
  std::map<int, boost::asio::cancellation_signal> signals;
  run([&](Executor ex) -> awaitable<void> {
    auto addr = start(ex, Counter{log}, MailboxOptions{.capacity = 3});
    // A sender that gives up ends with operation_aborted: expected here.
    auto ended = [](std::exception_ptr) {};
    for (int n = 1; n <= senders; ++n) {
      if (gives_up.contains(n)) {
        co_spawn(ex, send_seq(addr, n),
                 boost::asio::bind_cancellation_slot(signals[n].slot(), ended));
      } else {
        co_spawn(ex, send_seq(addr, n), ended);
      }
    }
    for (const auto& [n, turns] : gives_up) {
      co_spawn(ex, cancel_after(signals[n], turns), TerminateOnException{"test"});
    }
    co_return;
  });
  std::vector<int> handled;
  for (const auto& line : *log) handled.push_back(std::stoi(line));
  return handled;
}

TEST(Mailbox, SendersWaitingForRoomAreServedInTheOrderTheyAskedWhenHandlersNeverSuspend) {
  std::vector<int> all(12);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(handled_in_order(12, {}), all);

  // Senders that give up at any moment, in line or just handed a place, pass
  // their turn on: everyone else is still served, in the order they asked.
  for (int turns = 0; turns <= 12; ++turns) {
    const std::map<int, int> gives_up{{2, turns}, {5, turns}, {6, turns + 1}, {9, turns / 2}};
    const auto handled = handled_in_order(16, gives_up);
    std::vector<int> expected;
    for (int n = 1; n <= 16; ++n) {
      const bool served = std::find(handled.begin(), handled.end(), n) != handled.end();
      if (!gives_up.contains(n) || served) expected.push_back(n);
    }
    EXPECT_EQ(handled, expected) << "senders gave up after " << turns << " turns";
  }
}

TEST(Mailbox, DoSendNeitherWaitsNorTakesPlaces) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto replies = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto gate = std::make_shared<Gate>(ex);
    auto addr = start(ex, Recorder{log, gate}, MailboxOptions{.capacity = 2});
    EXPECT_TRUE(addr.do_send(Hold{}));
    co_await yield(2);
    for (int n = 1; n <= 30; ++n) EXPECT_TRUE(addr.do_send(Seq{n}));
    // Still room for two senders after 30 messages beyond the capacity.
    co_spawn(ex, send_and_record(addr, 201, replies), TerminateOnException{"test"});
    co_spawn(ex, send_and_record(addr, 202, replies), TerminateOnException{"test"});
    co_await yield(2);
    EXPECT_TRUE(addr.do_send(Seq{300}));
    gate->release();
  });
  ASSERT_EQ(log->size(), 1u + 2 * 33);
  EXPECT_EQ((*log)[1 + 2 * 30], "begin 201");
  EXPECT_EQ((*log)[1 + 2 * 31], "begin 202");
  EXPECT_EQ((*log)[1 + 2 * 32], "begin 300");
  EXPECT_EQ(joined(*replies), "402,404");
}

struct Stopper {
  struct Stop {};
  struct Slow {
    using Reply = std::string;
  };
  std::shared_ptr<Gate> gate;
  void handle(Stop, Context<Stopper>& ctx) { ctx.stop(); }
  awaitable<std::string> handle(Slow, Context<Stopper>&) {
    co_await gate->pass();
    co_return "done";
  }
};

awaitable<void> slow_to_text(Addr<Stopper> to, std::shared_ptr<std::string> out) {
  auto reply = co_await to.send(Stopper::Slow{});
  *out = reply ? *reply : std::string(reply.error().text());
}

TEST(Mailbox, SendersGetMailboxHasClosedOnceTheReceiverStopped) {
  run([&](Executor ex) -> awaitable<void> {
    auto gate = std::make_shared<Gate>(ex);
    auto addr = start(ex, Stopper{gate});
    auto queued = std::make_shared<std::string>();
    EXPECT_TRUE(addr.do_send(Stopper::Stop{}));
    co_spawn(ex, slow_to_text(addr, queued), TerminateOnException{"test"});
    co_await yield(4);
    EXPECT_EQ(*queued, "Mailbox has closed");  // queued behind the stop, never handled
    EXPECT_FALSE(addr.connected());
    auto later = co_await addr.send(Stopper::Slow{});
    EXPECT_EQ(later, std::unexpected(MailboxError{MailboxErrorKind::kClosed}));
    EXPECT_EQ(addr.do_send(Stopper::Stop{}).error().text(), "Mailbox has closed");
  });
}

TEST(Mailbox, TimedSendGivesUpAndTheMessageIsSkipped) {
  auto log = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto gate = std::make_shared<Gate>(ex);
    auto addr = start(ex, Recorder{log, gate});
    EXPECT_TRUE(addr.do_send(Hold{}));
    auto reply = co_await addr.send(Seq{1}, std::chrono::milliseconds(20));
    EXPECT_EQ(reply, std::unexpected(MailboxError{MailboxErrorKind::kTimedOut}));
    gate->release();
    EXPECT_EQ(co_await addr.send(Seq{2}), 4);
  });
  EXPECT_EQ(joined(*log), "hold,begin 2,end 2");
}

TEST(Mailbox, ARequestWhoseSenderStoppedWaitingIsSkipped) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto log = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto gate = std::make_shared<Gate>(ex);
    auto addr = start(ex, Recorder{log, gate}, MailboxOptions{.capacity = 1});
    EXPECT_TRUE(addr.do_send(Hold{}));
    // Queued, then given up while waiting for the reply.
    EXPECT_EQ((co_await (addr.send(Seq{1}) || sleep_ms(5))).index(), 1u);
    // Given up while waiting for room.
    EXPECT_EQ((co_await (addr.send(Seq{2}) || sleep_ms(5))).index(), 1u);
    gate->release();
    EXPECT_EQ(co_await addr.send(Seq{3}), 6);
  });
  EXPECT_EQ(joined(*log), "hold,begin 3,end 3");
}

TEST(MailboxError, TextsAndDiagnostics) {
  struct Case {
    MailboxErrorKind kind;
    std::string_view text;
    std::string diagnostic;
  };
  for (const auto& c :
       {Case{MailboxErrorKind::kClosed, "Mailbox has closed", "Closed"},
        Case{MailboxErrorKind::kTimedOut, "Message delivery timed out", "Timeout"}}) {
    EXPECT_EQ(MailboxError{c.kind}.text(), c.text);
    EXPECT_EQ(MailboxError{c.kind}.diagnostic(), c.diagnostic);
  }
}

}  // namespace
}  // namespace qx::actor
