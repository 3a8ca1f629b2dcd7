// A test fixture for the route table end to end: a real server on an
// ephemeral port with every account route, the authentication service over
// the in-memory stores, an e-mail sender that keeps what it sent, and
// requests over a socket. One server serves every test of a suite.
#pragma once

#include <atomic>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/app/app.h"
#include "pkg/email/renderer.h"
#include "pkg/http/testing/client.h"
#include "pkg/queue/memory_queue.h"
#include "pkg/realtime/local_publisher.h"
#include "pkg/storage/memory_store.h"
#include "services/korvane/internal/adapter/memory/album_repository.h"
#include "services/korvane/internal/adapter/memory/attempt_budget.h"
#include "services/korvane/internal/adapter/memory/auth_code_repository.h"
#include "services/korvane/internal/adapter/memory/credential_store.h"
#include "services/korvane/internal/adapter/memory/example_repository.h"
#include "services/korvane/internal/adapter/memory/media_repository.h"
#include "services/korvane/internal/adapter/memory/persona_repository.h"
#include "services/korvane/internal/adapter/memory/session_repository.h"
#include "services/korvane/internal/adapter/memory/stream_ticket_store.h"
#include "services/korvane/internal/adapter/memory/user_repository.h"
#include "services/korvane/internal/api/routes.h"
#include "services/korvane/internal/email/template_fs.h"
#include "services/korvane/internal/jobs/payloads.h"
#include "services/korvane/internal/port/testing/recording_email_sender.h"
#include "services/korvane/internal/service/local_session_announcer.h"

namespace korvane::api::testing {

inline constexpr const char* kSecret = "routes-test-secret-0123456789abcd";
inline constexpr const char* kPassword = "Str0ngPassword";

using port::testing::RecordingEmailSender;

// The route table's collaborators over in-memory stores: the real services,
// a queue without job handlers, a local publisher, the compiled-in e-mail
// templates.
inline Dependencies InMemoryDependencies(std::shared_ptr<const service::AuthService> auth,
                                         std::shared_ptr<realtime::SSEHub> hub) {
  auto queue = std::make_shared<queue::MemoryQueue>(Context(), logging::Logger());
  auto publisher = std::make_shared<realtime::LocalPublisher>(hub);
  auto renderer = email::NewRendererFromFS(emailtemplates::TemplateFS(), "templates", {.app_name = "korvane"});
  EXPECT_TRUE(renderer) << renderer.error().message();
  return Dependencies{
      .example_service = std::make_shared<service::ExampleService>(
          std::make_shared<adapter::memory::ExampleRepository>(), logging::Logger()),
      .auth_service = std::move(auth),
      .album_service = std::make_shared<service::AlbumService>(std::make_shared<adapter::memory::AlbumRepository>(),
                                                               queue, logging::Logger(), queue),
      .persona_service = std::make_shared<service::PersonaService>(
          std::make_shared<adapter::memory::PersonaRepository>(), queue, publisher, logging::Logger()),
      .store = std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{}),
      .media_repo = std::make_shared<adapter::memory::MediaRepository>(),
      .hub = hub,
      .producer = queue,
      .job_reader = queue,
      .publisher = publisher,
      .email_renderer = std::make_shared<const email::Renderer>(std::move(*renderer)),
      .stream_tickets = std::make_shared<const service::StreamTickets>(
          std::make_shared<adapter::memory::StreamTicketStore>()),
      .settings = {.jwt_secret = kSecret}};
}

// A server on an ephemeral loopback port in the named environment.
inline app::Settings LocalSettings(std::string environment = "test") {
  return app::Settings{.app = {.name = "korvane", .environment = std::move(environment)},
                       .server = {.host = "127.0.0.1", .port = 0},
                       .logging = {.level = "error"}};
}

struct Reply {
  int status = 0;
  nlohmann::json body;  // discarded when the body is no JSON
  std::string text;     // the body as received
};

// One request to the server on `port` from client address `from` (the peer
// is loopback, so the forwarding header names the client).
inline Reply CallAt(int port, std::string_view method, std::string_view path, std::string_view body = "",
                    std::string_view token = "", std::string_view from = "198.51.100.1") {
  http::Headers headers;
  headers.Set("X-Forwarded-For", from);
  if (!token.empty()) headers.Set("Authorization", "Bearer " + std::string(token));
  if (!body.empty()) headers.Set("Content-Type", "application/json");
  http::testing::Client client(port);
  auto response = client.Do(method, std::string(kAPIPrefix) + std::string(path), headers, body);
  EXPECT_TRUE(response) << response.error().message();
  if (!response) return {};
  Reply reply{response->status, nlohmann::json(), response->body};
  if (!response->body.empty()) reply.body = nlohmann::json::parse(response->body, nullptr, false);
  return reply;
}

// The route table over `deps` on a server of its own, started at once and
// shut down when dropped: for tests that need collaborators of their own.
class TestServer {
 public:
  explicit TestServer(const Dependencies& deps) : app_("korvane", LocalSettings()) {
    EXPECT_FALSE(RegisterRoutes(app_, deps));
    EXPECT_FALSE(app_.Start());
  }
  ~TestServer() {
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(5));
    (void)app_.Shutdown(ctx);  // a test that failed to start has nothing to stop
    cancel();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return app_.Port(); }
  Reply Call(std::string_view method, std::string_view path, std::string_view body = "", std::string_view token = "",
             std::string_view from = "198.51.100.1") const {
    return CallAt(Port(), method, path, body, token, from);
  }
  // Registers a fresh account (from its own client address) and returns its token.
  std::string Register(const std::string& email) const {
    static std::atomic<int> next{1};
    const std::string from = "203.0.113." + std::to_string(next++ % 250 + 1);
    Reply r = Call("POST", "/auth/register", nlohmann::json{{"email", email}, {"password", kPassword}}.dump(), "", from);
    EXPECT_EQ(r.status, 201) << r.text;
    return r.status == 201 ? r.body["data"]["token"].get<std::string>() : "";
  }

 private:
  app::App app_;
};

class RouteTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sender_ = std::make_shared<RecordingEmailSender>();
    hub_ = std::make_shared<realtime::SSEHub>(logging::Logger());
    auto users = *adapter::memory::NewUserRepository({}, {.bcrypt_cost = 4});
    auto sessions = std::make_shared<adapter::memory::SessionRepository>();
    // Ended sessions close their event streams, as in standalone mode.
    service_ = std::make_shared<service::AuthService>(
        users, sessions, std::make_shared<adapter::memory::CredentialStore>(users, sessions),
        std::make_shared<adapter::memory::AuthCodeRepository>(), std::make_shared<adapter::memory::AttemptBudget>(),
        sender_, true, kSecret, logging::Logger(),
        service::AuthServiceOptions{.bcrypt_cost = 4,
                                    .announcer = std::make_shared<service::LocalSessionAnnouncer>(hub_, nullptr)});
    app_ = new app::App("korvane", LocalSettings());
    // Image jobs that finish at once, for the generation routes; a small
    // generation limit, cheap to cross.
    jobs_ = std::make_shared<queue::MemoryQueue>(Context(), logging::Logger());
    jobs_->RegisterHandler(jobs::kTypeGenerateImage, [](const Context&, const queue::Job&) { return Error(); });
    Dependencies deps = InMemoryDependencies(service_, hub_);
    deps.producer = jobs_;
    deps.job_reader = jobs_;
    deps.settings.generation_rate_limit = 3;
    ASSERT_FALSE(RegisterRoutes(*app_, deps));
    ASSERT_FALSE(app_->Start());
  }

  static void TearDownTestSuite() {
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(5));
    (void)app_->Shutdown(ctx);
    cancel();
    delete app_;
    app_ = nullptr;
    service_.reset();
    jobs_.reset();
  }

  // One request from client address `from` (the peer is loopback, so the
  // forwarding header names the client).
  static Reply Call(std::string_view method, std::string_view path, std::string_view body = "",
                    std::string_view token = "", std::string_view from = "198.51.100.1") {
    return CallAt(app_->Port(), method, path, body, token, from);
  }

  // Registers a fresh account and returns its token.
  static std::string Register(const std::string& email, std::string_view from) {
    Reply r = Call("POST", "/auth/register", nlohmann::json{{"email", email}, {"password", kPassword}}.dump(), "", from);
    EXPECT_EQ(r.status, 201) << r.text;
    return r.status == 201 ? r.body["data"]["token"].get<std::string>() : "";
  }

  static std::string Login(const std::string& email, std::string_view from, std::string_view password = kPassword) {
    Reply r = Call("POST", "/auth/login", nlohmann::json{{"email", email}, {"password", password}}.dump(), "", from);
    EXPECT_EQ(r.status, 200) << r.text;
    return r.status == 200 ? r.body["data"]["token"].get<std::string>() : "";
  }

  // The error message of an error envelope, "" for any other body.
  static std::string ErrorMessage(const Reply& r) {
    if (!r.body.is_object() || !r.body.contains("error")) return "";
    return r.body["error"].value("message", "");
  }

  static inline app::App* app_ = nullptr;
  static inline std::shared_ptr<service::AuthService> service_;
  static inline std::shared_ptr<RecordingEmailSender> sender_;
  static inline std::shared_ptr<realtime::SSEHub> hub_;
  static inline std::shared_ptr<queue::MemoryQueue> jobs_;
};

}  // namespace korvane::api::testing
