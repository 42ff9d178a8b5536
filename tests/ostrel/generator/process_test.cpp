// The child process handle: start failures and whether they pass, exit
// status, kill on destruction.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <iterator>

#include "support.h"

namespace qx::test {
namespace {

TEST(ChildProcessTest, StartFailuresCarryTheErrnoAndTellWhetherTheyPass) {
  WorkerDir dir;
  std::ofstream(dir.path() / "plain") << "#!/bin/sh\n";
  struct Case {
    std::filesystem::path executable;
    std::errc expected;
  } cases[] = {
      {dir.path() / "missing", std::errc::no_such_file_or_directory},
      {dir.path() / "plain", std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    auto child = platform::ChildProcess::spawn(c.executable);
    ASSERT_FALSE(child.has_value()) << c.executable;
    EXPECT_EQ(child.error(), c.expected) << c.executable;
    EXPECT_FALSE(platform::start_failure_passes(child.error())) << c.executable;
  }
  // The pipes need descriptors: without them the start fails until there is room.
  std::optional<std::expected<platform::ChildProcess, std::error_code>> child;
  {
    DescriptorsHeld held;
    child.emplace(platform::ChildProcess::spawn(standin_worker()));
  }
  ASSERT_FALSE(child->has_value());
  EXPECT_EQ(child->error(), std::errc::too_many_files_open);
  EXPECT_TRUE(platform::start_failure_passes(child->error()));
}

TEST(ChildProcessTest, TryWaitReportsHowTheChildEnded) {
  WorkerDir dir;
  auto child = platform::ChildProcess::spawn(dir.add_script("ends", "exec 1>&- 0<&-; exit 3"));
  ASSERT_TRUE(child.has_value());
  std::optional<platform::ExitStatus> status;
  for (int i = 0; i < 1000 && !status; ++i) {
    auto checked = child->try_wait();
    ASSERT_TRUE(checked.has_value());
    status = *checked;
    if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->text(), "exit code: 3");
  // Asking again gives the same answer, not an error about an unknown child.
  auto again = child->try_wait();
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->text(), "exit code: 3");
}

TEST(ChildProcessTest, WaitBlocksUntilTheEndAndStandardErrorCanGoToAFile) {
  WorkerDir dir;
  const auto log = dir.path() / "stderr.txt";
  std::ofstream(log) << "left from before, longer than the new text\n";
  auto child = platform::ChildProcess::spawn(
      dir.add_script("slow", "sleep 0.2; echo complaint >&2; exit 4"), log);
  ASSERT_TRUE(child.has_value()) << child.error().message();
  auto status = child->wait();
  ASSERT_TRUE(status.has_value()) << status.error().message();
  EXPECT_EQ(status->text(), "exit code: 4");
  std::ifstream in(log);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "complaint\n");
  // Reaped once: asking again gives the same answer.
  auto again = child->try_wait();
  ASSERT_TRUE(again.has_value() && again->has_value());
  EXPECT_EQ((*again)->text(), "exit code: 4");
}

TEST(ChildProcessTest, KilledChildReportsTheSignal) {
  auto child = platform::ChildProcess::spawn(standin_worker());
  ASSERT_TRUE(child.has_value());
  auto running = child->try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  kill_and_wait_for_end(child->pid());
  auto ended = child->try_wait();
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_EQ((*ended)->text(), "signal: 9");
}

TEST(ChildProcessTest, DestroyingTheHandleKillsAndReapsTheChild) {
  pid_t pid = -1;
  int in = -1, out = -1;
  {
    auto child = platform::ChildProcess::spawn(standin_worker());
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // Hold the pipe ends ourselves, so only the kill can end the child.
    in = child->release_stdin();
    out = child->release_stdout();
    platform::ChildProcess moved = std::move(*child);
    child = std::unexpected(std::error_code());  // a moved-from handle kills nothing
    EXPECT_TRUE(process_alive(pid));
    ::kill(pid, SIGSTOP);  // a stopped child is killed all the same
  }
  // Reaped: not even a zombie remains.
  EXPECT_FALSE(process_state(pid).has_value());
  ::close(in);
  ::close(out);
}

}  // namespace
}  // namespace qx::test
