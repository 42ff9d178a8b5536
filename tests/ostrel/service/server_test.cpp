// The socket server when its listener fails for good: the accept stream ends,
// the stop is signalled and the finished line is written.
#include "server.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "actor/start.h"
#include "stderr_capture.h"

namespace qx::ostrel::server {
namespace {

using namespace std::chrono_literals;
using ostrel::test_support::capture_stderr;

std::set<int> open_descriptors() {
  std::set<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open.insert(std::stoi(entry.path().filename().string()));
  }
  return open;
}

// The listening socket among the descriptors not in `before`.
std::optional<int> new_listener(const std::set<int>& before) {
  for (int fd : open_descriptors()) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (!before.contains(fd) &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
      return fd;
    }
  }
  return std::nullopt;
}

TEST(Server, AListenerThatFailsForGoodEndsTheAcceptStream) {
  boost::asio::io_context context;
  const auto before = open_descriptors();
  auto created =
      create_listener(context.get_executor(), fmt::format("qx_server_test_{}", getpid()));
  ASSERT_TRUE(created.has_value()) << created.error().diagnostic();
  auto& [listener, stop] = *created;
  // A socket that never listened takes the listener's place: every accept on
  // it fails with EINVAL, a failure of the listener's own, which no pause
  // would mend.
  const auto listening = new_listener(before);
  ASSERT_TRUE(listening.has_value());
  const int plain = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(::dup2(plain, *listening), *listening);
  ::close(plain);

  const std::string log = capture_stderr([&] {
    auto server = actor::start(context.get_executor(), Server(std::move(listener), stop));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!stop->signalled() && std::chrono::steady_clock::now() < deadline) {
      context.run_for(10ms);
      context.restart();
    }
  });
  EXPECT_TRUE(stop->signalled());
  EXPECT_NE(log.find("Server received error: Invalid argument. Stopping."), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Accepting goes on"), std::string::npos) << log;
}

}  // namespace
}  // namespace qx::ostrel::server
