// The service and its limit on open descriptors: each client costs one, and
// a service that runs out of them keeps serving the clients it has, lets new
// ones wait and takes them once there is room again. A worker that cannot be
// started for want of descriptors fails no render: the renders wait for room.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "descriptors.h"
#include "ostrel_process.h"
#include "show_directory.h"
#include "test_client.h"
#include "workspace_client.h"
#include "workspace_fixture.h"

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

// Both limits low, so that the service cannot raise its own. The clients
// that bring it to its limit belong to the fixture, so that a test may end
// with the service still there.
class OutOfDescriptorsTest : public ServiceTest {
 protected:
  OstrelProcess::Options options() const override {
    OstrelProcess::Options options;
    options.launcher = {"/usr/bin/prlimit", "--nofile=64"};
    return options;
  }

  // Clients come until one is not taken: its handshake stays unanswered
  // while the service says it is out of descriptors. It ends up in
  // `waiting_`, the clients taken before it in `idle_`.
  void fill_to_limit() {
    const std::string out_of_descriptors =
        "ostrel::server: ERROR Server received error: Too many open files. Accepting goes on.";
    for (int i = 0; i < 100; ++i) {
      auto client = TestClient::connect();
      ASSERT_TRUE(client.has_value()) << "client " << i << " cannot connect";
      auto answer = client->handshake(1, 0, 0, 1s);
      // A handshake is answered once the service has taken the client.
      if (answer.status == Received::Status::kTimeout &&
          service_->wait_for_line(out_of_descriptors, 0ms)) {
        waiting_ = std::move(client);
        return;
      }
      if (answer.status == Received::Status::kTimeout) {
        answer = client->receive(kVerAck.size(), 30s);
      }
      ASSERT_EQ(answer.bytes, kVerAck) << "client " << i;
      idle_.push_back(std::move(*client));
    }
    FAIL() << "every client was taken";
  }

  // Room again: every client of fill_to_limit() leaves.
  void free_room() {
    idle_.clear();
    waiting_.reset();
  }

  std::vector<TestClient> idle_;
  std::optional<TestClient> waiting_;
};

TEST_F(OutOfDescriptorsTest, ClientsWaitUntilThereIsRoomAndTheServiceServesOn) {
  ShowDirectory show;
  auto first = WorkspaceClient::connect();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(error_of(first->start(show.path().string()).value()), "");
  const auto with_first = open_descriptors(service_->pid());
  ASSERT_TRUE(with_first.has_value());

  ASSERT_NO_FATAL_FAILURE(fill_to_limit());
  EXPECT_EQ(service_->wait_exit(0ms), std::nullopt) << "the service ended";

  // The clients it has are served throughout.
  auto pong = first->request(ping_request("ping", 7), "ping");
  ASSERT_TRUE(pong.has_value()) << fmt::format("{}", fmt::join(service_->lines(), "\n"));
  EXPECT_EQ(pong->reply().ping().id(), 7) << describe(pong);

  // A few leave: the waiting client is taken and served, and so is a new one.
  ASSERT_GE(idle_.size(), 4u);
  idle_.erase(idle_.end() - 4, idle_.end());
  ASSERT_EQ(waiting_->receive(kVerAck.size(), 30s).bytes, kVerAck);
  EXPECT_TRUE(service_->wait_for_line("ostrel::server: INFO Accepting works again after "));
  ASSERT_TRUE(waiting_->send_packet(start_request("start", show.path().string())));
  auto started = waiting_->read_message();
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(started->response().reply().has_start()) << started->DebugString();
  auto fresh = WorkspaceClient::connect();
  ASSERT_TRUE(fresh.has_value());
  ASSERT_EQ(error_of(fresh->start(show.path().string()).value()), "");

  // Once they have all gone, nothing of theirs is left open.
  free_room();
  fresh.reset();
  EXPECT_EQ(wait_for_descriptors(service_->pid(), *with_first, 10s), with_first);

  EXPECT_EQ(service_->standard_output(), "") << "the server ended";
}

// The worker's pipes need descriptors too: with the service at its limit, a
// worker that has been killed cannot be replaced until there is room again.
class WorkerOutOfDescriptorsTest : public OutOfDescriptorsTest {
 protected:
  static void SetUpTestSuite() { media_ = make_clip_folder(); }
  static void TearDownTestSuite() { media_.reset(); }

  // A Start of the show directory, and one file rendered: the worker runs.
  void SetUp() override {
    OutOfDescriptorsTest::SetUp();
    client_ = WorkspaceClient::connect();
    ASSERT_TRUE(client_.has_value());
    ASSERT_EQ(error_of(client_->start(show_.path().string()).value()), "");
    ASSERT_TRUE(add(kWarmUp));
    auto warm = client_->settled(kWarmUp);
    ASSERT_TRUE(warm && warm->has_ready()) << (warm ? state_of(*warm) : "no state pushed");
  }

  // Adds a copy of the test video under `uuid`; true when the add is answered.
  bool add(const std::string& uuid) {
    const auto url = show_.assets() / (uuid + ".mp4");
    std::filesystem::copy_file(media_->root() / "clip.mp4", url);
    auto answer = client_->request(add_request(uuid, uuid, url.string()), uuid);
    EXPECT_TRUE(answer && answer->reply().has_add_media_reference()) << describe(answer);
    return answer && answer->reply().has_add_media_reference();
  }

  // Kills the service's worker, which it finds gone at the next render.
  void kill_worker() {
    const auto workers = children(service_->pid());
    ASSERT_EQ(workers.size(), 1u) << "the service has no single worker";
    ASSERT_EQ(::kill(workers.front(), SIGKILL), 0);
  }

  // How the renders of `uuid` end: "ready", "failed" after the fourth error
  // push, or "none" when no more comes.
  std::string outcome(const std::string& uuid) {
    for (int errors = 0; errors < 4;) {
      auto status = client_->settled(uuid);
      if (!status) return "none";
      if (status->has_ready()) return "ready";
      ++errors;
    }
    return "failed";
  }

  static constexpr std::string_view kCannotStart =
      "ostrel::generator::actor: ERROR Cannot start brannic: Input output error Too many open "
      "files. Renders wait while it is tried again.";
  static constexpr std::string_view kStartedAgain =
      "ostrel::generator::actor: INFO Brannic started again after ";
  static inline const std::string kWarmUp = "6f1c2a0e-4b7d-4c39-9a51-0d2e8f3b7cff";

  inline static std::unique_ptr<ShowDirectory> media_;
  ShowDirectory show_;
  std::optional<WorkspaceClient> client_;
};

TEST_F(WorkerOutOfDescriptorsTest, FilesAddedWhileNoWorkerCanStartAllEndReadyOnceThereIsRoom) {
  const auto with_worker = open_descriptors(service_->pid());
  ASSERT_TRUE(with_worker.has_value());
  ASSERT_NO_FATAL_FAILURE(fill_to_limit());
  ASSERT_NO_FATAL_FAILURE(kill_worker());

  std::vector<std::string> uuids;
  for (int i = 0; i < 8; ++i) {
    uuids.push_back(fmt::format("6f1c2a0e-4b7d-4c39-9a51-0d2e8f3b7c{:02x}", i));
    ASSERT_TRUE(add(uuids.back()));
  }
  EXPECT_TRUE(service_->wait_for_line(kCannotStart, 30s));
  free_room();

  // The render that found the worker gone may fail; it is tried again then.
  std::size_t ready = 0, failed = 0;
  for (const auto& uuid : uuids) {
    const std::string how = outcome(uuid);
    EXPECT_EQ(how, "ready") << uuid;
    ready += how == "ready" ? 1 : 0;
    failed += how == "failed" ? 1 : 0;
  }
  EXPECT_EQ(ready, uuids.size());
  EXPECT_EQ(failed, 0u);

  // A client that starts now finds them all ready.
  auto fresh = WorkspaceClient::connect();
  ASSERT_TRUE(fresh.has_value());
  auto listing = fresh->start(show_.path().string());
  ASSERT_TRUE(listing.has_value());
  uuids.push_back(kWarmUp);
  for (const auto& uuid : uuids) {
    auto status = listed(*listing, uuid);
    EXPECT_TRUE(status && status->has_ready()) << uuid << ": " << (status ? state_of(*status) : "");
  }

  // The start failure and the recovery are told once each; no render failed for it.
  const auto lines = service_->service_lines();
  const auto count = [&](auto&& is) { return std::count_if(lines.begin(), lines.end(), is); };
  EXPECT_EQ(count([](const std::string& l) { return l.find(kCannotStart) != std::string::npos; }),
            1);
  EXPECT_EQ(count([](const std::string& l) { return l.find(kStartedAgain) != std::string::npos; }),
            1);
  EXPECT_EQ(count([](const std::string& l) {
              return l.find("Generator failed with an error: ") != std::string::npos &&
                     l.find("Too many open files") != std::string::npos;
            }),
            0);

  fresh.reset();
  EXPECT_EQ(wait_for_descriptors(service_->pid(), *with_worker, 10s), with_worker);
}

// The teardown's Ctrl-C comes while the service is at its limit and a render
// waits for a worker: the service stops in order all the same.
TEST_F(WorkerOutOfDescriptorsTest, AStopWhileNoWorkerCanStartEndsInOrder) {
  ASSERT_NO_FATAL_FAILURE(fill_to_limit());
  ASSERT_NO_FATAL_FAILURE(kill_worker());
  ASSERT_TRUE(add("6f1c2a0e-4b7d-4c39-9a51-0d2e8f3b7c00"));
  EXPECT_TRUE(service_->wait_for_line(kCannotStart, 30s));
}

}  // namespace
}  // namespace qx::e2e
