// Ctrl-C at a random moment while two clients add new media files on two
// show directories, again and again: every stop is orderly (exit code 0 and
// "Ostrel is finished"), whatever the database threads, the worker and the
// connections are doing at that moment.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_process.h"
#include "show_directory.h"
#include "test_client.h"
#include "workspace_client.h"

namespace qx::e2e {
namespace {

constexpr int kRounds = 100;
constexpr int kLongestWaitMs = 250;

// Adds references to new (missing) media files one after another until the
// service goes away: each add starts a render, whose failures are stored and
// retried, so the database threads answer all the time.
void add_until_gone(WorkspaceClient client, int tag, std::atomic<int>& answered) {
  for (int n = 0;; ++n) {
    const auto id = fmt::format("add-{}", n);
    const auto uuid = fmt::format("{:08x}-0000-4000-8000-{:012x}", tag, n);
    const auto url = fmt::format("/nowhere/{}/{}.mov", tag, n);
    if (!client.request(add_request(id, uuid, url), id, 10s)) return;
    answered.fetch_add(1, std::memory_order_relaxed);
  }
}

TEST(ServiceInterrupt, CtrlCAtAnyMomentOfAddsOnTwoShowDirectoriesStopsInOrder) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> wait_ms(0, kLongestWaitMs);
  int adds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const int waited = wait_ms(random);
    SCOPED_TRACE(fmt::format("round {}, Ctrl-C after {} ms of adds", round, waited));
    ShowDirectory first, second;
    auto service = OstrelProcess::start_listening();
    ASSERT_NE(service, nullptr);

    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    int tag = 0;
    for (const auto* show : {&first, &second}) {
      auto client = WorkspaceClient::connect();
      ASSERT_TRUE(client.has_value());
      ASSERT_TRUE(client->start(show->path().string(), 10s).has_value());
      clients.emplace_back(add_until_gone, std::move(*client), ++tag, std::ref(answered));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(waited));
    service->interrupt();
    const auto code = service->wait_exit(30s);
    for (auto& client : clients) client.join();
    service->wait_output_closed();
    adds += answered.load();

    const auto lines = service->service_lines();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lines.empty() ? "" : lines.back(), "ostrel: INFO Ostrel is finished");
    if (HasFailure()) {
      for (const auto& line : service->lines()) std::cerr << "  | " << line << "\n";
      break;
    }
  }
  std::cout << "adds answered over " << kRounds << " stops: " << adds << "\n";
}

}  // namespace
}  // namespace qx::e2e
