// Start-up and shutdown of the service as a user sees them: the log lines,
// the exit codes, a second instance, the colours.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "ostrel_process.h"
#include "test_client.h"

namespace qx::e2e {
namespace {

// The expected opening lines, in the order they must appear, compared by prefix so that anything
// the service adds after them still matches; the third line must also end in ".sock", checked
// separately below.
const std::vector<std::string> kStartLines = {
    "ostrel: INFO Configuring brannic location: DEFAULT",
    "ostrel: INFO Starting server on socket: qx_kz",
    "ostrel::server: INFO Server running at @qx_kz_",
    "ostrel::server: INFO Server started",
    "ostrel::server: INFO !!!!!Started listening!!!!!",
};

TEST(ServiceStartup, LogsItsStartLinesInOrderAndStopsOnCtrlC) {
  auto service = OstrelProcess::start_listening();
  ASSERT_NE(service, nullptr);
  auto lines = service->lines();
  // An assertion, not an expectation, because the loop below reads lines[i] for every index of
  // kStartLines, and a shorter output would read past its end.
  ASSERT_GE(lines.size(), kStartLines.size());
  for (std::size_t i = 0; i < kStartLines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(kStartLines[i])) << "line " << i << ": " << lines[i];
  }
  EXPECT_TRUE(lines[2].ends_with(".sock")) << lines[2];

  service->interrupt();
  ASSERT_EQ(service->wait_exit(), 0);
  // The lines are read only after the output has closed, so the two closing lines checked below
  // have certainly been written.
  service->wait_output_closed();
  lines = service->service_lines();
  ASSERT_GE(lines.size(), 2u);
  // The exit reason must come directly before the finishing line, with nothing logged between
  // them.
  EXPECT_EQ(lines[lines.size() - 2], "ostrel: INFO Exiting due to Ctrl-C input");
  EXPECT_EQ(lines.back(), "ostrel: INFO Ostrel is finished");
  // The server did not end on its own.
  EXPECT_EQ(service->standard_output(), "");
  // With no options given, no line of the whole run may be logged at DEBUG or TRACE level.
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(" DEBUG "), std::string::npos) << line;
    EXPECT_EQ(line.find(" TRACE "), std::string::npos) << line;
  }
}

TEST(ServiceStartup, SecondInstanceOfTheSameUserFailsAndTheFirstKeepsServing) {
  auto first = OstrelProcess::start_listening();
  ASSERT_NE(first, nullptr);
  // The second instance is started without waiting for it to listen, since it is expected to exit
  // with code 1 instead.
  auto second = OstrelProcess::start();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->wait_exit(), 1);
  second->wait_output_closed();
  auto lines = second->lines();
  ASSERT_FALSE(lines.empty());
  // rfind with a start of 0 is a prefix test: the last line must begin with "Error: IO(".
  EXPECT_EQ(lines.back().rfind("Error: IO(", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("Address already in use"), std::string::npos) << lines.back();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Server started") != l.npos; }),
            0);

  // Connecting succeeds only if the first instance still accepts clients after the second one
  // failed.
  auto client = TestClient::connect_v1();
  EXPECT_TRUE(client.has_value()) << "the first service must keep serving";
}

TEST(ServiceStartup, SigtermStopsTheServiceInOrder) {
  auto service = OstrelProcess::start_listening();
  ASSERT_NE(service, nullptr);
  auto client = TestClient::connect_v1();
  ASSERT_TRUE(client.has_value());

  ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
  ASSERT_EQ(service->wait_exit(), 0);
  service->wait_output_closed();
  auto lines = service->service_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ostrel: INFO Exiting due to SIGTERM");
  EXPECT_EQ(lines.back(), "ostrel: INFO Ostrel is finished");
  // The connection opened before the signal must be closed by the stop.
  EXPECT_TRUE(client->wait_closed());
}

TEST(ServiceStartup, ColourFollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::optional<std::string>> environment;
    bool coloured;
  };
  // NO_COLOR set turns colour off even with a capable TERM, and TERM "dumb" turns it off too; an
  // unset TERM still gets colour.
  const Case cases[] = {
      {{{"NO_COLOR", "1"}, {"TERM", "xterm"}}, false},
      {{{"NO_COLOR", std::nullopt}, {"TERM", "dumb"}}, false},
      // Standard error is a pipe here: colour is still written.
      {{{"NO_COLOR", std::nullopt}, {"TERM", "xterm-256color"}}, true},
      {{{"NO_COLOR", std::nullopt}, {"TERM", std::nullopt}}, true},
  };
  for (const auto& c : cases) {
    OstrelProcess::Options options;
    options.environment = c.environment;
    auto service = OstrelProcess::start_listening(options);
    ASSERT_NE(service, nullptr);
    // Raw lines keep the escape sequences, which the compared text would otherwise lose.
    auto raw = service->lines(/*raw=*/true);
    ASSERT_FALSE(raw.empty());
    if (c.coloured) {
      EXPECT_EQ(raw[0], "\x1b[0m\x1b[34mostrel: INFO \x1b[0mConfiguring brannic location: DEFAULT");
    } else {
      EXPECT_EQ(raw[0], "ostrel: INFO Configuring brannic location: DEFAULT");
    }
    // Each service is stopped before the next case starts one, since a second instance of the same
    // user fails, as the test above shows.
    service.reset();
  }
}

}  // namespace
}  // namespace qx::e2e
