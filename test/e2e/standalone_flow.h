// The frame of a flow test against a standalone server: a local stand-in for
// the LaoZhang relay, the server binary (KORVANE_BINARY) on a free port with
// its seeded account signed in, and a clean stop at the end.
//
//   relay_.Handle(kRelayImagePath, ...);  // the relay's routes first
//   ASSERT_NO_FATAL_FAILURE(StartServer("flow@example.com"));
//   ... client_, user_, storage_base_ ...
//   StopServer();
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/http/testing/client.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "test/e2e/client_session.h"
#include "test/e2e/process.h"
#include "test/e2e/relay.h"

namespace korvane::e2e {

class StandaloneFlowTest : public ::testing::Test {
 protected:
  // What the relay's handlers receive.
  using RecordedRequest = httpclient::testing::RecordedRequest;
  using Responder = httpclient::testing::Responder;

  // The password of the seeded account.
  static constexpr const char* kPassword = "correct-horse-battery";

  // Starts the server with the relay as its only provider and `email` as its
  // seeded account, and signs that account in.
  void StartServer(const std::string& email) {
    port_ = FreePort();
    storage_base_ = "http://127.0.0.1:" + std::to_string(port_) + "/storage";
    server_ = std::make_unique<ServerProcess>(KORVANE_BINARY, std::vector<std::string>{},
                                              StandaloneEnv(port_, relay_.url(), email, kPassword));
    ASSERT_TRUE(WaitHealthy(port_, std::chrono::seconds(20))) << server_->Output();
    client_ = std::make_unique<http::testing::Client>(port_, kAnswerTimeout);
    Result<SignedIn> user = SignIn(*client_, email, kPassword);
    ASSERT_TRUE(user) << user.error().message();
    user_ = std::move(*user);
  }

  // Ends the server with SIGTERM; it must exit with status 0.
  void StopServer() {
    server_->Signal(SIGTERM);
    EXPECT_EQ(server_->Wait(std::chrono::seconds(20)), 0) << server_->Output();
  }

  // A server still running after a failed assertion is killed here, before
  // the derived fixture's members that the relay's handlers may use go away.
  void TearDown() override {
    client_.reset();
    server_.reset();
  }

  httpclient::testing::FakeServer relay_;
  int port_ = 0;
  std::string storage_base_;  // "http://127.0.0.1:<port>/storage"
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<http::testing::Client> client_;
  SignedIn user_;
};

}  // namespace korvane::e2e
