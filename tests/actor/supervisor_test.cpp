// Supervised actors restart in place, keeping address and mailbox.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actor/actor.h"
#include "test_support.h"

namespace qx::actor {
namespace {

using testing::joined;
using testing::Log;
using testing::run;
using testing::yield;

struct Job {
  using Reply = std::string;
  int n;
  bool crash = false;
};

// Stands for an actor whose resource (a child process) can die: a crashing job
// stops it, and the restart hook brings up a new resource.
struct Generator {
  Log log;
  int generation = 1;

  void started(Context<Generator>&) { log->push_back("started " + std::to_string(generation)); }
  void stopped(Context<Generator>&) { log->push_back("stopped " + std::to_string(generation)); }
  void restarting(Context<Generator>&) { ++generation; }

  awaitable<std::string> handle(Job job, Context<Generator>& ctx) {
    co_await yield();
    if (job.crash) ctx.stop();
    co_return std::to_string(job.n) + " by " + std::to_string(generation);
  }
};

awaitable<void> send_job(Addr<Generator> to, Job job, Log replies) {
  auto reply = co_await to.send(job);
  replies->push_back(reply ? *reply : std::string(reply.error().text()));
}

TEST(Supervisor, RestartKeepsTheAddressAndServesTheQueuedMessages) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto replies = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto addr = supervise(ex, Generator{log});
    co_spawn(ex, send_job(addr, Job{1, true}, replies), TerminateOnException{"test"});
    co_spawn(ex, send_job(addr, Job{2}, replies), TerminateOnException{"test"});
    co_spawn(ex, send_job(addr, Job{3}, replies), TerminateOnException{"test"});
    co_await yield(10);
    EXPECT_TRUE(addr.connected());
    EXPECT_EQ(co_await addr.send(Job{4}), "4 by 2");  // the same address after the restart
  });
  EXPECT_EQ(joined(*replies), "1 by 1,2 by 2,3 by 2");
  // The final stop comes when the last address is gone.
  EXPECT_EQ(joined(*log), "started 1,stopped 1,started 2,stopped 2");
}

TEST(Supervisor, WithoutASupervisorTheSameStopIsFinal) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto replies = std::make_shared<std::vector<std::string>>();
  run([&](Executor ex) -> awaitable<void> {
    auto addr = start(ex, Generator{log});
    co_spawn(ex, send_job(addr, Job{1, true}, replies), TerminateOnException{"test"});
    co_spawn(ex, send_job(addr, Job{2}, replies), TerminateOnException{"test"});
    co_await yield(10);
    EXPECT_FALSE(addr.connected());
  });
  EXPECT_EQ(joined(*replies), "1 by 1,Mailbox has closed");
  EXPECT_EQ(joined(*log), "started 1,stopped 1");
}

}  // namespace
}  // namespace qx::actor
