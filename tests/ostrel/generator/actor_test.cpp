// The worker control actor against stand-in workers: requests one at a time,
// restarts with a new worker when the old one has gone, running on without a
// worker while none can be started, and requests that wait while a start
// fails for want of descriptors.
#include "generator/actor.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdlib>
#include <vector>

#include "process_counts.h"
#include "support.h"

namespace qx::test {
namespace {

namespace fs = std::filesystem;
using ostrel::generator::Generate;
using ostrel::generator::GeneratorActor;
using ostrel::generator::GeneratorErrorKind;
using ostrel::generator::start_generator;
using Reply = Generate::Reply;
using Addr = actor::Addr<GeneratorActor>;

Generate generate(std::string input) {
  return Generate{.input = std::move(input), .output = "out.jpg"};
}

// The pid a stand-in reported, or -1.
pid_t pid_of(const Reply& reply) {
  if (!reply || !reply->artist().starts_with("pid:")) return -1;
  return std::stoi(reply->artist().substr(4));
}

std::string error_text(const Reply& reply) {
  return reply ? "(success)" : reply.error().text();
}

// Sends every request at once, in order, and yields the replies in the same order.
actor::awaitable<std::vector<Reply>> send_all(Addr addr, std::vector<Generate> requests) {
  const auto executor = co_await boost::asio::this_coro::executor;
  std::vector<std::optional<Reply>> replies(requests.size());
  std::size_t pending = requests.size();
  boost::asio::steady_timer all_done(executor, boost::asio::steady_timer::time_point::max());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    boost::asio::co_spawn(
        executor,
        [&, i, request = std::move(requests[i])]() mutable -> actor::awaitable<void> {
          auto result = co_await addr.send(std::move(request));
          replies[i] = result
                           ? std::move(*result)
                           : Reply(std::unexpected(
                                 ostrel::generator::GeneratorError::from_mailbox(result.error())));
          if (--pending == 0) all_done.cancel();
        },
        actor::TerminateOnException{"test sender"});
  }
  co_await all_done.async_wait(actor::as_result);
  std::vector<Reply> out;
  for (auto& reply : replies) out.push_back(std::move(*reply));
  co_return out;
}

class GeneratorActorTest : public ::testing::Test {
 protected:
  Addr start(const fs::path& bin) {
    auto addr = start_generator(io_.get_executor(), bin.string());
    EXPECT_TRUE(addr.has_value()) << addr.error().diagnostic();
    return *addr;
  }
  Reply send(const Addr& addr, Generate request) {
    return std::move(run(io_, send_all(addr, {std::move(request)})).front());
  }

  WorkerDir dir_;
  boost::asio::io_context io_;
};

TEST_F(GeneratorActorTest, ServesRequestsWithTheDefaultTransformationAndPathsAsText) {
  auto addr = start(dir_.add_worker("worker"));
  auto reply = send(addr, generate("ok-\xff.mov"));
  ASSERT_TRUE(reply.has_value()) << error_text(reply);
  // Not UTF-8 on our side, UTF-8 on the wire.
  EXPECT_EQ(reply->url(), "ok-\xEF\xBF\xBD.mov");
  EXPECT_EQ(reply->codec(), "20e003288e02");
}

TEST_F(GeneratorActorTest, AnErrorAnswerKeepsTheSameWorker) {
  auto addr = start(dir_.add_worker("worker"));
  auto replies =
      run(io_, send_all(addr, {generate("ok"), generate("error:Invalid File"), generate("ok")}));
  ASSERT_TRUE(replies[0].has_value());
  ASSERT_FALSE(replies[1].has_value());
  EXPECT_EQ(replies[1].error().kind, GeneratorErrorKind::ThumbnailGeneration);
  EXPECT_EQ(replies[1].error().text(), "Thumbnail generation error: Generator error Invalid File");
  EXPECT_FALSE(replies[1].error().worker_gone);
  EXPECT_EQ(pid_of(replies[2]), pid_of(replies[0]));
}

TEST_F(GeneratorActorTest, TwoRequestsAtOnceAreServedOneAfterTheOther) {
  auto addr = start(dir_.add_worker("worker"));
  auto replies = run(io_, send_all(addr, {generate("slow:200"), generate("slow:1")}));
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply.has_value()) << error_text(reply);
    // The stand-in saw no second request before it had answered the first.
    EXPECT_EQ(reply->title(), "serial");
  }
  EXPECT_EQ(replies[0]->url(), "slow:200");
  EXPECT_EQ(replies[1]->url(), "slow:1");
}

TEST_F(GeneratorActorTest, AWorkerThatHasGoneIsReplacedBeforeTheNextRequest) {
  auto addr = start(dir_.add_worker("worker"));
  const pid_t first = pid_of(send(addr, generate("ok")));
  ASSERT_GT(first, 0);
  kill_and_wait_for_end(first);

  // The failing request restarts the actor; the one queued behind it meets the new worker.
  auto replies = run(io_, send_all(addr, {generate("ok"), generate("ok")}));
  EXPECT_EQ(error_text(replies[0]), "Thumbnail generation error: Input output error Broken pipe");
  EXPECT_TRUE(!replies[0] && replies[0].error().worker_gone);
  ASSERT_TRUE(replies[1].has_value()) << error_text(replies[1]);
  const pid_t second = pid_of(replies[1]);
  EXPECT_NE(second, first);
  EXPECT_FALSE(process_state(first).has_value()) << "the dead worker was not reaped";

  // Ending without an answer is seen the same way.
  replies = run(io_, send_all(addr, {generate("exit"), generate("ok")}));
  EXPECT_EQ(error_text(replies[0]),
            "Thumbnail generation error: Input output error unexpected end of file");
  EXPECT_TRUE(!replies[0] && replies[0].error().worker_gone);
  ASSERT_TRUE(replies[1].has_value()) << error_text(replies[1]);
  EXPECT_NE(pid_of(replies[1]), second);

  EXPECT_TRUE(actor::lookup<GeneratorActor>(io_.get_executor()) == addr)
      << "restarts keep the address";
}

// A worker still running but whose output can no longer be read in step
// would answer every later request with the rest of an old answer.
TEST_F(GeneratorActorTest, AWorkerWhoseAnswerCannotBeReadIsReplacedThoughItRuns) {
  struct Case {
    std::string input;
    std::string text;  // the start of the failed request's text
  } cases[] = {
      {"huge",
       "Thumbnail generation error: Input output error Size is suspiciously big: 1048577. Limit "
       "is 1048576 bytes"},
      {"garbage", "Thumbnail generation error: Protobuf error failed to decode Protobuf message: "},
  };
  auto addr = start(dir_.add_worker("worker"));
  const std::size_t descriptors = descriptor_count();
  for (const auto& c : cases) {
    const pid_t before = pid_of(send(addr, generate("ok")));
    ASSERT_GT(before, 0);
    auto replies = run(io_, send_all(addr, {generate(c.input), generate("ok"), generate("ok")}));
    EXPECT_TRUE(error_text(replies[0]).starts_with(c.text)) << error_text(replies[0]);
    EXPECT_TRUE(!replies[0] && replies[0].error().worker_gone) << c.input;
    ASSERT_TRUE(replies[1].has_value()) << c.input << ": " << error_text(replies[1]);
    ASSERT_TRUE(replies[2].has_value()) << c.input << ": " << error_text(replies[2]);
    EXPECT_NE(pid_of(replies[1]), before) << c.input;
    EXPECT_EQ(pid_of(replies[2]), pid_of(replies[1])) << c.input;
    EXPECT_FALSE(process_state(before).has_value()) << c.input << ": the old worker still exists";
  }
  EXPECT_EQ(descriptor_count(), descriptors) << "the old workers' pipes are still open";
}

TEST_F(GeneratorActorTest, AWorkerEndingAtOnceIsRestartedForEveryRequest) {
  const fs::path starts = dir_.path() / "starts";
  auto addr = start(dir_.add_script("worker", "echo $$ >> '" + starts.string() + "'; exit 1"));
  auto replies = run(io_, send_all(addr, {generate("ok"), generate("ok"), generate("ok")}));
  for (const auto& reply : replies)
    EXPECT_TRUE(error_text(reply).starts_with("Thumbnail generation error: Input output error "))
        << error_text(reply);
  // The first worker and one per restart; let the last one write its line
  // (within a minute: a loaded machine may start a process slowly).
  std::size_t lines = 0;
  for (int i = 0; i < 6000 && lines < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(starts);
    lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
  }
  EXPECT_EQ(lines, 4u);
}

TEST_F(GeneratorActorTest, RunsOnWithoutAWorkerUntilTheExecutableIsBack) {
  // A bare name, found through PATH.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.path().string() + ":" + saved_path).c_str(), 1);
  const fs::path worker = dir_.add_worker("qx-test-worker");
  auto started = start_generator(io_.get_executor(), "qx-test-worker");
  ASSERT_TRUE(started.has_value()) << started.error().diagnostic();
  const Addr addr = *started;
  const pid_t first = pid_of(send(addr, generate("ok")));
  ASSERT_GT(first, 0);

  fs::remove(worker);
  auto replies = run(io_, send_all(addr, {generate("exit"), generate("ok"), generate("ok")}));
  EXPECT_EQ(error_text(replies[0]),
            "Thumbnail generation error: Input output error unexpected end of file");
  for (int i : {1, 2}) {
    EXPECT_EQ(error_text(replies[i]),
              "Thumbnail generation error: Input output error No such file or directory");
    // No worker ran: there is none whose end could tell anything.
    EXPECT_TRUE(!replies[i] && !replies[i].error().worker_gone);
  }

  dir_.add_worker("qx-test-worker");
  auto back = send(addr, generate("ok"));
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(back.has_value()) << error_text(back);
  EXPECT_NE(pid_of(back), first);
}

// A new worker needs descriptors for its pipes. Without them neither the
// restart after a worker ended nor the requests behind it can start one; the
// requests wait until there is room instead of failing.
TEST_F(GeneratorActorTest, RequestsWaitWhileAWorkerCannotStartForWantOfDescriptors) {
  auto addr = start(dir_.add_worker("worker"));
  const pid_t first = pid_of(send(addr, generate("ok")));
  ASSERT_GT(first, 0);
  const std::size_t descriptors = descriptor_count();

  std::vector<Reply> replies;
  {
    DescriptorsHeld held;
    boost::asio::steady_timer room(io_, std::chrono::milliseconds(300));
    room.async_wait([&](boost::system::error_code) { held.release(); });
    replies = run(io_, send_all(addr, {generate("exit"), generate("ok"), generate("ok")}));
  }
  // The worker that ended during a request still fails it.
  EXPECT_EQ(error_text(replies[0]),
            "Thumbnail generation error: Input output error unexpected end of file");
  // A start could only succeed once the descriptors were released.
  ASSERT_TRUE(replies[1].has_value()) << error_text(replies[1]);
  ASSERT_TRUE(replies[2].has_value()) << error_text(replies[2]);
  EXPECT_NE(pid_of(replies[1]), first);
  EXPECT_EQ(pid_of(replies[2]), pid_of(replies[1]));
  EXPECT_EQ(descriptor_count(), descriptors);
}

TEST_F(GeneratorActorTest, StartFailuresStartAndRegisterNothing) {
  std::ofstream(dir_.path() / "plain") << "data";
  struct Case {
    std::string bin;
    bool not_found;
    std::string diagnostic;
  } cases[] = {
      {"qx-no-such-worker", true, R"(Failed("Input output error No such file or directory"))"},
      {(dir_.path() / "plain").string(), false,
       R"(Failed("Input output error Permission denied"))"},
  };
  for (const auto& c : cases) {
    auto started = start_generator(io_.get_executor(), c.bin);
    ASSERT_FALSE(started.has_value()) << c.bin;
    EXPECT_EQ(started.error().executable_not_found, c.not_found) << c.bin;
    EXPECT_EQ(started.error().diagnostic(), c.diagnostic) << c.bin;
  }
  EXPECT_FALSE(actor::registry_of(io_.get_executor()).find<GeneratorActor>().has_value());
}

TEST_F(GeneratorActorTest, LookupWithoutStartUpCreatesOneWithTheDefaultName) {
  const auto executor = io_.get_executor();
  const Addr addr = actor::lookup<GeneratorActor>(executor);
  EXPECT_TRUE(actor::lookup<GeneratorActor>(executor) == addr);
  const std::string start_failure =
      "Thumbnail generation error: Input output error No such file or directory";
  if (platform::find_executable(ostrel::generator::DEFAULT_GENERATOR_BIN).has_value()) {
    // The real worker is built beside this test: it was started and answers.
    EXPECT_NE(error_text(send(addr, generate("ok"))), start_failure);
    return;
  }
  // No worker: every request is answered at once with the start failure.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(error_text(send(addr, generate("ok"))), start_failure);
}

TEST(GeneratorActorLifetimeTest, NoWorkerIsLeftBehindWhenTheSystemEnds) {
  WorkerDir dir;
  const fs::path worker = dir.add_worker("worker");
  pid_t idle_pid = -1, busy_pid = -1;
  {
    boost::asio::io_context io;
    auto idle = start_generator(io.get_executor(), worker.string());
    ASSERT_TRUE(idle.has_value());
    idle_pid = pid_of(run(io, send_all(*idle, {generate("ok")})).front());

    // A second actor whose worker never answers: the request is still running
    // when the system ends.
    auto busy = actor::supervise(io.get_executor(), GeneratorActor(worker.string(), std::nullopt));
    busy_pid = pid_of(run(io, send_all(busy, {generate("ok")})).front());
    boost::asio::co_spawn(io, busy.send(generate("hang")),
                          actor::TerminateOnException{"test sender"});
    io.run_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(process_alive(idle_pid));
    ASSERT_TRUE(process_alive(busy_pid));
  }
  EXPECT_FALSE(process_state(idle_pid).has_value());
  EXPECT_FALSE(process_state(busy_pid).has_value());
}

// The service ends by ending its io_context: a request waiting for a start
// that keeps failing must not hold that up, and nothing of it stays open.
TEST(GeneratorActorLifetimeTest, ARequestWaitingForAStartIsAbandonedWhenTheSystemEnds) {
  WorkerDir dir;
  const fs::path worker = dir.add_worker("worker");
  const std::size_t descriptors = descriptor_count();
  bool answered = false;
  {
    boost::asio::io_context io;
    auto addr = actor::supervise(io.get_executor(), GeneratorActor(worker.string(), std::nullopt));
    DescriptorsHeld held;
    // The worker ends, and no new one can start.
    boost::asio::co_spawn(
        io,
        [&answered, addr]() -> actor::awaitable<void> {
          (void)co_await addr.send(generate("exit"));
          (void)co_await addr.send(generate("ok"));
          answered = true;
        },
        actor::TerminateOnException{"test sender"});
    io.run_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(answered) << "the request did not wait for a start";
  }
  EXPECT_EQ(descriptor_count(), descriptors);
}

}  // namespace
}  // namespace qx::test
