// A stop signal sent twice in quick succession, as an impatient user or a
// service manager does, while a show directory is open: the stop that the
// first one began runs to its end (exit code 0, "Ostrel is finished", the
// worker ended), whatever moment of it the second one falls on.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "workspace_fixture.h"

namespace qx::e2e {
namespace {

class StopSignalTest : public WorkspaceServiceTest {};

TEST_F(StopSignalTest, ASecondStopSignalDoesNotCutTheStopShort) {
  struct Case {
    int signal;
    std::string_view exit_line;
  };
  const Case cases[] = {
      {SIGTERM, "ostrel: INFO Exiting due to SIGTERM"},
      {SIGINT, "ostrel: INFO Exiting due to Ctrl-C input"},
  };
  // The second signal falls at different moments of the stop.
  const std::chrono::microseconds gaps[] = {0us, 500us, 1ms, 1ms, 2ms, 5ms, 10ms};
  for (const auto& c : cases) {
    for (const auto gap : gaps) {
      SCOPED_TRACE(fmt::format("{} twice, {} us apart", strsignal(c.signal), gap.count()));
      if (!service_) {
        service_ = OstrelProcess::start_listening();
        ASSERT_NE(service_, nullptr);
      }
      auto client = started(show_->path());
      const auto workers = children(service_->pid());
      ASSERT_FALSE(workers.empty());

      ASSERT_EQ(::kill(service_->pid(), c.signal), 0);
      std::this_thread::sleep_for(gap);
      ::kill(service_->pid(), c.signal);  // fails only when the service has already ended
      EXPECT_EQ(service_->wait_exit(30s), 0);
      service_->wait_output_closed();
      const auto lines = service_->service_lines();
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[lines.size() - 2], c.exit_line);
      EXPECT_EQ(lines.back(), "ostrel: INFO Ostrel is finished");
      for (pid_t worker : workers) EXPECT_TRUE(gone_soon(worker)) << "worker " << worker << " left";
      if (HasFailure()) {
        for (const auto& line : service_->lines()) std::cerr << "  | " << line << "\n";
        return;
      }
      service_.reset();
    }
  }
}

}  // namespace
}  // namespace qx::e2e
