// The worker process client against stand-in workers that answer, err or
// exit on cue (see standin_worker.cpp).
#include "generator/client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "logging/log.h"
#include "support.h"

namespace qx::test {
namespace {

using ostrel::generator::ClientError;
using ostrel::generator::ClientErrorKind;
using ostrel::generator::GeneratorClient;

// Fixture with one io_context shared by every client a test spawns. `run()` drives it only until
// the awaited request completes, so a worker's other pending operations can stay queued between
// calls.
class GeneratorClientTest : public ::testing::Test {
 protected:
  GeneratorClient spawn_standin() {
    auto client = GeneratorClient::spawn(io_.get_executor(), standin_worker().string());
    EXPECT_TRUE(client.has_value()) << client.error().diagnostic();
    return std::move(*client);
  }

  // Sends one request with the fixed output name "out.jpg" and runs the io_context until that
  // request finishes. An empty transformation is passed on as empty, which leaves the client to
  // choose what goes on the wire.
  std::expected<qx::data::MediaInfo, ClientError> execute(
      GeneratorClient& client, const std::string& input,
      std::optional<qx::data::Transformation> t = {}) {
    return run(io_, client.execute(input, "out.jpg", std::move(t)));
  }

  boost::asio::io_context io_;
};

TEST_F(GeneratorClientTest, WithoutTransformationTheDefaultIsSent) {
  auto client = spawn_standin();
  auto info = execute(client, "ok.mov");
  ASSERT_TRUE(info.has_value()) << info.error().diagnostic();
  EXPECT_EQ(info->url(), "ok.mov");
  // width 480 and height 270, nothing else: the fields at zero are not on the wire.
  EXPECT_EQ(info->codec(), "20e003288e02");
}

TEST_F(GeneratorClientTest, AGivenTransformationIsSentAsIs) {
  auto client = spawn_standin();
  qx::data::Transformation t;
  t.set_width(64);
  t.set_flip_vertically(true);
  t.add_effects()->set_name("blur");
  auto info = execute(client, "ok", t);
  ASSERT_TRUE(info.has_value()) << info.error().diagnostic();
  std::string expected_hex;
  for (unsigned char c : t.SerializeAsString()) expected_hex += fmt::format("{:02x}", c);
  EXPECT_EQ(info->codec(), expected_hex);
}

// Each case spawns a fresh worker, since some answers end the process or leave unread bytes in the
// pipe. For "garbage" and "huge" the process still runs, but the framing can no longer be trusted,
// so in_step is false. For "exit" both flags are false.
TEST_F(GeneratorClientTest, FailedAnswersMapToTheirErrors) {
  struct Case {
    std::string input;
    ClientErrorKind kind;
    std::string text;  // for Protobuf only the start: the rest is the decoder's
    bool worker_runs;  // what is_running() says right afterwards
    bool in_step;      // whether the next answer could still be found
  } cases[] = {
      {"error:Invalid File", ClientErrorKind::Generator, "Generator error Invalid File", true,
       true},
      {"error:", ClientErrorKind::Generator, "Generator error ", true, true},
      {"noresult", ClientErrorKind::NoResult, "No result", true, true},
      {"nometa", ClientErrorKind::NoMetadata, "No metadata", true, true},
      {"garbage", ClientErrorKind::Protobuf,
       "Protobuf error failed to decode Protobuf message: ", true, false},
      // The refused body is still in the pipe.
      {"huge", ClientErrorKind::Io,
       "Input output error Size is suspiciously big: 1048577. Limit is 1048576 bytes", true, false},
      // The exit must already be visible when the answer's absence is.
      {"exit", ClientErrorKind::Io, "Input output error unexpected end of file", false, false},
  };
  for (const auto& c : cases) {
    auto client = spawn_standin();
    auto info = execute(client, c.input);
    ASSERT_FALSE(info.has_value()) << c.input;
    EXPECT_EQ(info.error().kind, c.kind) << c.input;
    // A Protobuf error is compared only by its prefix, because the rest of the text comes from the
    // decoder.
    if (c.kind == ClientErrorKind::Protobuf)
      EXPECT_TRUE(info.error().text().starts_with(c.text)) << info.error().text();
    else
      EXPECT_EQ(info.error().text(), c.text) << c.input;
    // Both states are read straight after execute returns, with no wait, so the client must
    // already have noticed an exit by the time it reports the missing answer.
    EXPECT_EQ(client.is_running(), c.worker_runs) << c.input;
    EXPECT_EQ(client.in_step(), c.in_step) << c.input;
  }
}

// The pipe closes a moment before the exit can be seen; the client must not
// report a worker that ended without answering as still running. Repeated,
// since the window is a race.
TEST_F(GeneratorClientTest, WorkerEndingWithoutAnswerIsSeenAsExited) {
  // Twenty rounds, because the pipe's end and the visible exit of the process race each other, and
  // one round may miss the window.
  for (int i = 0; i < 20; ++i) {
    auto client = spawn_standin();
    ASSERT_FALSE(execute(client, "exit").has_value());
    ASSERT_FALSE(client.is_running()) << "round " << i;
  }
}

TEST_F(GeneratorClientTest, AnErrorAnswerKeepsTheWorkerServing) {
  auto client = spawn_standin();
  // An error answer is a complete packet, so the stream stays aligned and the same process can
  // serve the next request.
  ASSERT_FALSE(execute(client, "error:No bitmap info arrived from kpAPI").has_value());
  EXPECT_TRUE(client.is_running());
  auto info = execute(client, "ok");
  ASSERT_TRUE(info.has_value()) << info.error().diagnostic();
  EXPECT_EQ(info->artist(), "pid:" + std::to_string(client.pid()));
}

TEST_F(GeneratorClientTest, WorkerKilledBetweenRequests) {
  auto client = spawn_standin();
  ASSERT_TRUE(execute(client, "ok").has_value());
  // The process is ended from outside but not reaped by the client. With SIGPIPE ignored, the next
  // write fails with EPIPE, which surfaces as "Broken pipe".
  kill_and_wait_for_end(client.pid());
  auto info = execute(client, "ok");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind, ClientErrorKind::Io);
  EXPECT_EQ(info.error().text(), "Input output error Broken pipe");
  EXPECT_FALSE(client.is_running());
  // Asking a second time must give the same answer once the exit has been seen.
  EXPECT_FALSE(client.is_running());
}

// Every request to a worker that has gone fails with the pipe's error; none
// waits for good, however many writes have failed before it.
TEST_F(GeneratorClientTest, EveryRequestToAWorkerThatHasGoneFails) {
  auto client = spawn_standin();
  ASSERT_TRUE(execute(client, "ok").has_value());
  kill_and_wait_for_end(client.pid());
  std::vector<std::expected<qx::data::MediaInfo, ClientError>> outcomes;
  // Five requests run back to back in one coroutine, each awaiting the previous one. run_for caps
  // the test at ten seconds, so a request that never completes shows up as fewer than five
  // outcomes instead of a hang.
  boost::asio::co_spawn(
      io_,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 5; ++i)
          outcomes.push_back(co_await client.execute("ok", "out.jpg", std::nullopt));
      },
      [](std::exception_ptr e) { EXPECT_FALSE(e); });
  // restart is needed because earlier `run()` calls can leave the io_context stopped.
  io_.restart();
  io_.run_for(std::chrono::seconds(10));
  ASSERT_EQ(outcomes.size(), 5u) << "a request to the gone worker never completed";
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text(), "Input output error Broken pipe");
  }
}

TEST_F(GeneratorClientTest, LogsOnlyBelowTheDefaultLevel) {
  namespace logging = ostrel::logging;
  auto client = spawn_standin();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(execute(client, "ok").has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // At the default level a successful request wrote nothing to stderr. Raising max_level to trace
  // exposes the request dump, the byte count written and the exit status.
  logging::max_level = static_cast<int>(logging::Level::kTrace);
  ::testing::internal::CaptureStderr();
  // The stand-in exits on an input it does not know.
  auto info = run(io_, client.execute("a", "b", std::nullopt));
  EXPECT_FALSE(client.is_running());
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The level is restored before the first ASSERT, because a failing ASSERT returns early and
  // would otherwise leave trace logging on.
  logging::max_level = static_cast<int>(logging::Level::kInfo);
  ASSERT_FALSE(info.has_value());
  for (const char* expected : {
           "About to execute kpAPI request: Request { input: \"a\", output: \"b\", transformation: "
           "Some(Transformation { effects: [], position: 0.0, rotation: 0, width: 480, height: "
           "270, "
           "insets_top: 0.0, insets_left: 0.0, insets_right: 0.0, insets_bottom: 0.0, "
           "flip_horizontally: false, "
           "flip_vertically: false, alpha_type: Unknown, buffer_format: Raw }) }\n",
           "Written 14 bytes to brannic\n",
           "Brannic exited with code: exit code: 2\n",
       })
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
  // Every log line is expected to carry the module path as its prefix.
  EXPECT_NE(log.find("ostrel::generator::client: "), std::string::npos);
}

TEST_F(GeneratorClientTest, DestroyingTheClientEndsTheWorker) {
  pid_t pid;
  {
    auto client = spawn_standin();
    pid = client.pid();
    ASSERT_TRUE(execute(client, "ok").has_value());
    EXPECT_TRUE(client.is_running());
  }
  // Leaving the scope destroys the client. No /proc entry at all means the worker was both killed
  // and reaped, not left as a zombie.
  EXPECT_FALSE(process_state(pid).has_value());
}

// All these failures are Io errors. is_not_found separates a file that was never found from one
// that was found but could not start. "orphan" is found, yet its start fails with ENOENT from the
// missing interpreter.
TEST_F(GeneratorClientTest, SpawnFailures) {
  WorkerDir dir;
  std::ofstream(dir.path() / "plain") << "data";
  // Found, but its interpreter is not: a start failure, not "not found".
  std::ofstream(dir.path() / "orphan") << "#!/nonexistent/interpreter\n";
  // Giving the owner execute permission makes the start fail on the interpreter rather than on
  // permissions, unlike "plain".
  std::filesystem::permissions(dir.path() / "orphan", std::filesystem::perms::owner_all);
  struct Case {
    std::string bin;
    bool not_found;
    std::string text;
  } cases[] = {
      {"qx-no-such-worker", true, "Input output error No such file or directory"},
      {(dir.path() / "missing").string(), true, "Input output error No such file or directory"},
      {(dir.path() / "plain").string(), false, "Input output error Permission denied"},
      {(dir.path() / "orphan").string(), false, "Input output error No such file or directory"},
  };
  for (const auto& c : cases) {
    auto client = GeneratorClient::spawn(io_.get_executor(), c.bin);
    ASSERT_FALSE(client.has_value()) << c.bin;
    EXPECT_EQ(client.error().kind, ClientErrorKind::Io) << c.bin;
    EXPECT_EQ(client.error().is_not_found(), c.not_found) << c.bin;
    EXPECT_EQ(client.error().text(), c.text) << c.bin;
  }
}

TEST_F(GeneratorClientTest, BareNameIsFoundBesideOurExecutableNotInTheCurrentFolder) {
  WorkerDir cwd;
  cwd.add_script("qx-cwd-only-worker", "exit 0");
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // The stand-in is built beside this test program.
  auto beside = GeneratorClient::spawn(io_.get_executor(), standin_worker().filename().string());
  auto cwd_only = GeneratorClient::spawn(io_.get_executor(), "qx-cwd-only-worker");
  // The current folder is restored before any ASSERT, so a failure cannot leave the process inside
  // the temporary folder.
  std::filesystem::current_path(saved);
  ASSERT_TRUE(beside.has_value());
  ASSERT_TRUE(execute(*beside, "ok").has_value());
  ASSERT_FALSE(cwd_only.has_value());
  EXPECT_TRUE(cwd_only.error().is_not_found());
}

}  // namespace
}  // namespace qx::test
