// A test fixture that runs one service for each test and stops it in
// teardown (SIGINT, then SIGKILL), so the next test finds the socket free.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ostrel_process.h"
#include "test_client.h"

namespace qx::e2e {

class ServiceTest : public ::testing::Test {
 protected:
  // How the service is started; a fixture that needs it otherwise overrides this.
  virtual OstrelProcess::Options options() const { return {}; }

  void SetUp() override {
    service_ = OstrelProcess::start_listening(options());
    ASSERT_NE(service_, nullptr);
  }
  // Every test ends with a Ctrl-C: the service must stop in order, whatever
  // clients are still connected.
  void TearDown() override {
    if (!service_) return;
    service_->interrupt();
    EXPECT_EQ(service_->wait_exit(), 0);
    service_->wait_output_closed();
    auto lines = service_->service_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ostrel: INFO Ostrel is finished");
    service_.reset();
  }

  // A client past its handshake; fails the test when that does not work.
  TestClient connect_v1() {
    auto client = TestClient::connect_v1();
    EXPECT_TRUE(client.has_value()) << "cannot connect and complete the handshake";
    if (!client) throw std::runtime_error("no client");
    return std::move(*client);
  }

  std::unique_ptr<OstrelProcess> service_;
};

}  // namespace qx::e2e
