// The service and its limit on open descriptors: each client costs one, and
// a service that runs out of them keeps serving the clients it has, lets new
// ones wait and takes them once there is room again.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "descriptors.h"
#include "ostrel_process.h"
#include "service_fixture.h"
#include "show_directory.h"
#include "test_client.h"
#include "workspace_client.h"

namespace qx::e2e {
namespace {

using DescriptorTest = ServiceTest;

const std::string kVerAck("kzvac\x01\x00\x00", 8);

TEST_F(DescriptorTest, EachClientHoldsOneDescriptorAndLeavesNoneBehind) {
  constexpr std::size_t kClients = 20;
  const auto before = open_descriptors(service_->pid());
  ASSERT_TRUE(before.has_value());
  {
    std::vector<TestClient> clients;
    for (std::size_t i = 0; i < kClients; ++i) clients.push_back(connect_v1());
    EXPECT_EQ(wait_for_descriptors(service_->pid(), *before + kClients, 10s), *before + kClients);
  }
  EXPECT_EQ(wait_for_descriptors(service_->pid(), *before, 10s), before);
}

// Both limits low, so that the service cannot raise its own.
class OutOfDescriptorsTest : public ServiceTest {
 protected:
  OstrelProcess::Options options() const override {
    OstrelProcess::Options options;
    options.launcher = {"/usr/bin/prlimit", "--nofile=64"};
    return options;
  }
};

TEST_F(OutOfDescriptorsTest, ClientsWaitUntilThereIsRoomAndTheServiceServesOn) {
  ShowDirectory show;
  auto first = WorkspaceClient::connect();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(error_of(first->start(show.path().string()).value()), "");
  // A sanitizer build's vptr check needs a spare descriptor (for a pipe) the
  // first time it meets an object's type: without one it takes a sound
  // object for a broken one. This first Ping lets it meet a Ping's types.
  ASSERT_TRUE(first->request(ping_request("warm", 1), "warm").has_value());
  const auto with_first = open_descriptors(service_->pid());
  ASSERT_TRUE(with_first.has_value());

  // Clients come until one is not taken: its handshake stays unanswered
  // while the service says it is out of descriptors.
  const std::string out_of_descriptors =
      "ostrel::server: ERROR Server received error: Too many open files. Accepting goes on.";
  std::vector<TestClient> clients;
  std::optional<TestClient> waiting;
  for (int i = 0; i < 100 && !waiting; ++i) {
    auto client = TestClient::connect();
    ASSERT_TRUE(client.has_value()) << "client " << i << " cannot connect";
    auto answer = client->handshake(1, 0, 0, 1s);
    // A handshake is answered once the service has taken the client.
    if (answer.status == Received::Status::kTimeout &&
        service_->wait_for_line(out_of_descriptors, 0ms)) {
      waiting = std::move(client);
      break;
    }
    if (answer.status == Received::Status::kTimeout) answer = client->receive(kVerAck.size(), 30s);
    ASSERT_EQ(answer.bytes, kVerAck) << "client " << i;
    clients.push_back(std::move(*client));
  }
  ASSERT_TRUE(waiting.has_value()) << "every client was taken";
  EXPECT_EQ(service_->wait_exit(0ms), std::nullopt) << "the service ended";

  // The clients it has are served throughout.
  auto pong = first->request(ping_request("ping", 7), "ping");
  ASSERT_TRUE(pong.has_value()) << fmt::format("{}", fmt::join(service_->lines(), "\n"));
  EXPECT_EQ(pong->reply().ping().id(), 7) << describe(pong);

  // A few leave: the waiting client is taken and served, and so is a new one.
  ASSERT_GE(clients.size(), 4u);
  clients.erase(clients.end() - 4, clients.end());
  ASSERT_EQ(waiting->receive(kVerAck.size(), 30s).bytes, kVerAck);
  EXPECT_TRUE(service_->wait_for_line("ostrel::server: INFO Accepting works again after "));
  ASSERT_TRUE(waiting->send_packet(start_request("start", show.path().string())));
  auto started = waiting->read_message();
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(started->response().reply().has_start()) << started->DebugString();
  auto fresh = WorkspaceClient::connect();
  ASSERT_TRUE(fresh.has_value());
  ASSERT_EQ(error_of(fresh->start(show.path().string()).value()), "");

  // Once they have all gone, nothing of theirs is left open.
  clients.clear();
  waiting.reset();
  fresh.reset();
  EXPECT_EQ(wait_for_descriptors(service_->pid(), *with_first, 10s), with_first);

  EXPECT_EQ(service_->standard_output(), "") << "the server ended";
}

}  // namespace
}  // namespace qx::e2e
