// Clients that leave with answers still to be written: every write of those
// answers fails, and still each connection ends at once and leaves no
// descriptor open in the service.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "descriptors.h"
#include "service_fixture.h"

namespace qx::e2e {
namespace {

using DisconnectTest = ServiceTest;

const std::string kTarget = "ostrel::connection::v1::connection: ";
constexpr int kRequests = 8;

// The time left until `deadline`, never negative.
std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
  auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::max(rest, std::chrono::milliseconds::zero());
}

TEST_F(DisconnectTest, AClientLeavingWithAnswersInFlightIsClosedAndLeavesNothingOpen) {
  const struct {
    const char* name;
    bool stop_receiving_first;  // then every answer's write fails for certain
  } cases[] = {
      {"client closes right after its requests", false},
      {"client stops receiving, sends, closes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = open_descriptors(service_->pid());
    ASSERT_TRUE(before.has_value());
    const std::size_t from = service_->lines().size();
    {
      auto client = connect_v1();
      if (c.stop_receiving_first) {
        ASSERT_EQ(::shutdown(client.fd(), SHUT_RD), 0);
      }
      std::string requests;
      for (int i = 0; i < kRequests; ++i) requests += packet(ping_request(std::to_string(i), i));
      ASSERT_TRUE(client.send(requests));
    }
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    auto closed =
        service_->wait_for_line(kTarget + "INFO Connection closed: ", left(deadline), from);
    ASSERT_TRUE(closed) << "the connection did not end";
    auto stopped = service_->wait_for_line(kTarget + "INFO Stopped serving connection",
                                           left(deadline), *closed);
    ASSERT_TRUE(stopped) << "the Connection did not stop";
    EXPECT_EQ(wait_for_descriptors(service_->pid(), *before, std::max(left(deadline), 100ms)),
              before);

    if (c.stop_receiving_first) {
      // Each answer was attempted and failed on its own: none waited for good.
      auto lines = service_->lines();
      int failed = 0;
      for (std::size_t i = from; i < *stopped; ++i) {
        failed += lines[i].find(kTarget + "ERROR Error processing request: I/O error: ") !=
                  std::string::npos;
      }
      EXPECT_EQ(failed, kRequests);
    }
  }
}

}  // namespace
}  // namespace qx::e2e
