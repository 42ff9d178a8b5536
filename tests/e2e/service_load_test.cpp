// Many clients at once, each with many pipelined requests: every answer
// arrives, in order, on its own connection, and the service keeps running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace qx::e2e {
namespace {

using LoadTest = ServiceTest;

constexpr int kClients = 64;
constexpr int kRequests = 1000;

// Sends every request in one go from a thread of its own while reading the
// answers here; yields the number of answers that came in order.
int run_client(int client_number) {
  auto client = TestClient::connect_v1();
  if (!client) return -1;
  std::string all;
  std::vector<std::string> expected;
  for (int i = 0; i < kRequests; ++i) {
    std::string id = std::to_string(client_number) + ":" + std::to_string(i);
    all += packet(ping_request(id, i));
    expected.push_back(
        error_reply_bytes(id, "Invalid request: First request must be SelectShowDirectory"));
  }
  std::thread sender([&] { client->send(all); });
  int in_order = 0;
  for (int i = 0; i < kRequests; ++i) {
    auto answer = client->read_packet(60s);
    if (!answer.ok() || answer.bytes != expected[i]) break;
    ++in_order;
  }
  sender.join();
  return in_order;
}

TEST_F(LoadTest, SixtyFourClientsWithAThousandPipelinedRequestsEach) {
  std::vector<int> answered(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] { answered[c] = run_client(c); });
  }
  for (auto& t : clients) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(answered[c], kRequests) << "client " << c;

  EXPECT_FALSE(service_->wait_exit(0ms).has_value()) << "the service must keep running";
  auto client = connect_v1();
  ASSERT_TRUE(client.send_packet(empty_request("after")));
  EXPECT_EQ(client.read_packet().bytes, error_reply_bytes("after", "Request is empty"));
}

}  // namespace
}  // namespace qx::e2e
