/*
 * Checks Load, TrustedProxies and MetricsAddress against the real process environment. The fixture
 * unsets the service's variables and gives each test a temporary directory; a test then
 * initialises a layer over a `.env` file there, sets variables through ScopedEnv and inspects the
 * Config that comes back. Because Load reads the environment afresh on every call, one layer
 * serves many loads with different settings. The environment is shared by the whole process, so
 * these tests must not run on parallel threads.
 */
#include "services/korvane/internal/config/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pkg/config/testing/scoped_env.h"

namespace korvane::svcconfig {
namespace {

using config::testing::ScopedEnv;

// Every test starts without any of the service's variables set.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A variable that Load starts to read belongs in this list too; otherwise a value exported in
    // the developer's shell or the CI job would leak into the default checks.
    for (const char* name :
         {"APP_NAME", "APP_ENVIRONMENT", "APP_DEBUG", "SERVER_HOST", "SERVER_PORT", "SERVER_READ_TIMEOUT",
          "SERVER_WRITE_TIMEOUT", "SERVER_IDLE_TIMEOUT", "DATABASE_URL", "DATABASE_MAX_OPEN_CONNS",
          "DATABASE_MAX_IDLE_CONNS", "DATABASE_CONN_MAX_LIFETIME", "LOG_LEVEL", "LOG_FORMAT", "AUTH_ENABLED",
          "JWT_SECRET", "REGISTRATION_ENABLED", "REDIS_URL", "NOTIFY_URL", "NOTIFY_API_KEY", "NOTIFY_HOST",
          "NOTIFY_FROM", "APP_URL", "SUPPORT_EMAIL", "LOGO_URL", "BRAND_COLOR", "DEV_USER_EMAIL",
          "DEV_USER_PASSWORD", "TEST_USER_EMAIL", "TEST_USER_PASSWORD", "ADMIN_USER_EMAIL", "ADMIN_USER_PASSWORD",
          "LAOZHANG_BASE_URL", "GEMINI_BASE_URL", "STORAGE_BASE_URL", "JOB_MAX_RUNNING", "SERVER_MAX_BODY_BYTES",
          "LAOZHANG_API_KEY", "GEMINI_API_KEY", "GCS_BUCKET", "GCS_SERVICE_ACCOUNT_JSON", "GCS_ENDPOINT",
          "GCE_METADATA_HOST", "TRUSTED_PROXIES", "OUTBOUND_ALLOW_PRIVATE", "STORAGE_MEMORY_MAX_BYTES",
          "GENERATION_RATE_LIMIT", "SSE_MAX_STREAMS_PER_USER", "JOB_RETENTION", "METRICS_ADDR"}) {
      // nullopt unsets the variable rather than setting it to "". The difference matters for
      // METRICS_ADDR, where unset means the default address and empty means off.
      env_.Set(name, std::nullopt);
    }
    // mkdtemp overwrites the trailing XXXXXX in place, so the path has to be a writable string and
    // is copied to dir_ only afterwards. A directory per test keeps test processes running side by
    // side from sharing a `.env`.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-svcconfig-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Runs even when SetUp failed at mkdtemp; dir_ is then still empty and remove_all has nothing to
  // delete.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A layer initialised as the service does, reading `env_text` as its `.env`.
  void InitLayer(config::Layer& layer, const std::string& env_text = "") {
    std::string path = (dir_ / ".env").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Init reads it.
    std::ofstream(path) << env_text;
    // Init returns an error that tests true on failure. ASSERT_FALSE needs a function returning
    // void, and on failure it leaves only this helper, not the calling test.
    ASSERT_FALSE(layer.Init(config::Options{.app_name = "korvane", .default_port = 8001, .env_file = path}));
  }

  ScopedEnv env_;
  std::filesystem::path dir_;
};

TEST_F(LoadTest, DefaultsWithEmptyEnvironment) {
  config::Layer layer;
  InitLayer(layer);
  Config cfg = Load(layer);
  EXPECT_EQ(cfg.name, "korvane");
  EXPECT_TRUE(cfg.IsDevelopment());
  // The port is the default_port handed over in InitLayer, not a constant of this service.
  EXPECT_EQ(cfg.server.ListenAddress(), "0.0.0.0:8001");
  EXPECT_EQ(cfg.database.max_open_conns, 25);
  EXPECT_EQ(cfg.logging.level, "info");
  EXPECT_FALSE(cfg.auth_enabled);
  EXPECT_TRUE(cfg.registration_enabled);
  EXPECT_EQ(cfg.jwt_secret, "");
  EXPECT_EQ(cfg.notify_from, "noreply@korvane.app");
  // SUPPORT_EMAIL has no default of its own: it takes the resulting NOTIFY_FROM, here itself a
  // default.
  EXPECT_EQ(cfg.support_email, "noreply@korvane.app");
  EXPECT_EQ(cfg.app_name, "korvane");
  EXPECT_EQ(cfg.brand_color, "#6366f1");
  EXPECT_EQ(cfg.laozhang_base_url, "");
  EXPECT_EQ(cfg.job_max_running, 256);
  EXPECT_EQ(cfg.max_body_bytes, 1u << 20);
  EXPECT_FALSE(cfg.outbound_allow_private);
  EXPECT_EQ(cfg.storage_memory_max_bytes, int64_t{2} << 30);
  EXPECT_EQ(cfg.generation_rate_limit, 30);
  EXPECT_EQ(cfg.max_streams_per_user, 16);
  EXPECT_EQ(cfg.job_retention, std::chrono::hours(24));
  EXPECT_EQ(cfg.trusted_proxies, netaddr::kDefaultTrustedProxies);
}

TEST_F(LoadTest, EdgeBounds) {
  config::Layer layer;
  InitLayer(layer);
  // Mixes accepted values with a refused one: a bad setting falls back alone and leaves its
  // neighbours as given.
  ScopedEnv scoped{{"STORAGE_MEMORY_MAX_BYTES", "1048576"}, {"GENERATION_RATE_LIMIT", "1000"},
                   {"SSE_MAX_STREAMS_PER_USER", "0"},       {"JOB_RETENTION", "90m"},
                   {"OUTBOUND_ALLOW_PRIVATE", "TRUE"}};
  Config cfg = Load(layer);
  EXPECT_EQ(cfg.storage_memory_max_bytes, 1048576);
  EXPECT_EQ(cfg.generation_rate_limit, 1000);
  EXPECT_EQ(cfg.max_streams_per_user, 16) << "not positive: the default";
  EXPECT_EQ(cfg.job_retention, std::chrono::minutes(90));
  EXPECT_TRUE(cfg.outbound_allow_private);
  // Overrides the "90m" above while that scope is still open. A negative duration parses but is
  // not positive, so the result is 24 hours, neither -1 nor the earlier 90 minutes.
  ScopedEnv negative{{"JOB_RETENTION", "-1h"}};
  EXPECT_EQ(Load(layer).job_retention, std::chrono::hours(24));
}

TEST_F(LoadTest, TrustedProxies) {
  config::Layer layer;
  InitLayer(layer);
  // Loads with the given setting and tells whether the peer falls in the resulting set. The peer
  // must be a valid address literal, since the parse result is dereferenced unchecked.
  const auto trusts = [&](const char* setting, const char* peer) {
    ScopedEnv scoped{{"TRUSTED_PROXIES", setting}};
    Result<netaddr::PrefixSet> set = TrustedProxies(Load(layer));
    EXPECT_TRUE(set) << setting;
    // EXPECT_TRUE does not stop the lambda, so the set is tested again before it is used.
    return set && set->Contains(*netaddr::IPAddress::Parse(peer));
  };
  EXPECT_TRUE(trusts("", "10.0.0.1"));  // unset: loopback and private networks
  EXPECT_FALSE(trusts("", "203.0.113.1"));
  EXPECT_TRUE(trusts("203.0.113.0/24, 2001:db8::1", "203.0.113.1"));
  EXPECT_FALSE(trusts("203.0.113.0/24, 2001:db8::1", "10.0.0.1"));
  EXPECT_FALSE(trusts("none", "127.0.0.1"));

  ScopedEnv bad{{"TRUSTED_PROXIES", "10.0.0.0/8,proxy.local"}};
  Result<netaddr::PrefixSet> refused = TrustedProxies(Load(layer));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "TRUSTED_PROXIES: \"proxy.local\" is not an address or CIDR range");
}

TEST_F(LoadTest, MetricsAddressDefaultsToLoopbackAndEmptyTurnsItOff) {
  struct Case {
    // nullopt leaves the variable unset; "" sets it to nothing.
    std::optional<std::string> set;
    std::optional<std::string> host;  // nullopt: off
    int port = 0;
    bool error = false;
  };
  const Case cases[] = {
      {std::nullopt, "127.0.0.1", 9464},
      {"", std::nullopt},
      {"0.0.0.0:9100", "0.0.0.0", 9100},
      {":9100", "0.0.0.0", 9100},
      {"[::1]:0", "::1", 0},
      {"localhost:9464", "localhost", 9464},
      {"9464", std::nullopt, 0, true},
      {"::1:9464", std::nullopt, 0, true},
      {"127.0.0.1:65536", std::nullopt, 0, true},
      {"127.0.0.1:-1", std::nullopt, 0, true},
      {"127.0.0.1:", std::nullopt, 0, true},
  };
  config::Layer layer;
  InitLayer(layer);
  for (const Case& c : cases) {
    env_.Set("METRICS_ADDR", c.set);
    Result<std::optional<ListenAddress>> address = MetricsAddress(Load(layer));
    const std::string name = c.set.value_or("(unset)");
    if (c.error) {
      EXPECT_FALSE(address) << name;
      continue;
    }
    // Has to be an ASSERT: the lines below dereference the result, which holds no address after an
    // error.
    ASSERT_TRUE(address) << name << ": " << address.error().message();
    ASSERT_EQ(address->has_value(), c.host.has_value()) << name;
    // The listener is off in this case, so there is no host or port to compare.
    if (!c.host) continue;
    EXPECT_EQ((*address)->host, *c.host) << name;
    EXPECT_EQ((*address)->port, c.port) << name;
  }
}

TEST_F(LoadTest, JobMaxRunningTakesOnlyAPositiveNumber) {
  config::Layer layer;
  InitLayer(layer);
  // The whole text must be a number: "12x" is not read as 12, and " 8" is not trimmed. 99999999999
  // does not fit a 32-bit int (at most 2147483647) and gives the default 256 rather than a clamped
  // value.
  const std::pair<const char*, int> cases[] = {{"8", 8},   {"1", 1},     {"0", 256},  {"-4", 256},
                                               {"12x", 256}, {" 8", 256}, {"", 256}, {"99999999999", 256}};
  for (const auto& [value, want] : cases) {
    ScopedEnv scoped{{"JOB_MAX_RUNNING", value}};
    EXPECT_EQ(Load(layer).job_max_running, want) << value;
  }
}

TEST_F(LoadTest, BooleanSwitches) {
  struct Case {
    std::optional<std::string> value;
    bool registration;  // REGISTRATION_ENABLED
    bool auth;          // AUTH_ENABLED with the same value
  };
  // The two switches part only on unset and empty, where registration stays on and auth stays off.
  // Any other text than "true" means false for both, so "1" or "yes" closes registration, and the
  // blank in " true" is not trimmed.
  const Case cases[] = {
      {std::nullopt, true, false},
      {"", true, false},
      {"TRUE", true, true},
      {"True", true, true},
      {"true", true, true},
      {"yes", false, false},
      {"1", false, false},
      {"false", false, false},
      {" true", false, false},
  };
  config::Layer layer;
  InitLayer(layer);
  for (const Case& c : cases) {
    ScopedEnv scoped{{"REGISTRATION_ENABLED", c.value}, {"AUTH_ENABLED", c.value}};
    Config cfg = Load(layer);
    EXPECT_EQ(cfg.registration_enabled, c.registration) << c.value.value_or("(unset)");
    EXPECT_EQ(cfg.auth_enabled, c.auth) << c.value.value_or("(unset)");
  }
}

TEST_F(LoadTest, SupportEmailFollowsNotifyFrom) {
  config::Layer layer;
  InitLayer(layer);
  {
    ScopedEnv scoped{{"NOTIFY_FROM", "hello@example.com"}};
    Config cfg = Load(layer);
    EXPECT_EQ(cfg.notify_from, "hello@example.com");
    EXPECT_EQ(cfg.support_email, "hello@example.com");
  }
  // An explicit SUPPORT_EMAIL wins over the sender address.
  ScopedEnv scoped{{"NOTIFY_FROM", "hello@example.com"}, {"SUPPORT_EMAIL", "help@example.com"}};
  EXPECT_EQ(Load(layer).support_email, "help@example.com");
}

TEST_F(LoadTest, EnvFileFeedsOnlyTheGenericBlocks) {
  config::Layer layer;
  // Each value differs from the setting's default, so a service setting wrongly taken from the
  // file would show up below, such as registration turning false or the brand colour turning
  // black.
  InitLayer(layer,
            "DATABASE_URL=postgres://file/db\n"
            "APP_NAME=from-file\n"
            "JWT_SECRET=file-secret-0123456789abcdef0123\n"
            "REGISTRATION_ENABLED=false\n"
            "NOTIFY_FROM=file@example.com\n"
            "BRAND_COLOR=#000000\n"
            "SERVER_MAX_BODY_BYTES=4096\n"
            "GCS_BUCKET=file-bucket\n");
  Config cfg = Load(layer);
  EXPECT_EQ(cfg.database.url, "postgres://file/db");  // selects database mode
  // One key, two readers: cfg.name goes through the layer and sees the file, while cfg.app_name
  // reads the process environment, where APP_NAME is unset.
  EXPECT_EQ(cfg.name, "from-file");                   // the layer's APP_NAME
  EXPECT_EQ(cfg.app_name, "korvane");                 // the e-mail brand name is not
  EXPECT_EQ(cfg.jwt_secret, "");
  EXPECT_TRUE(cfg.registration_enabled);
  EXPECT_EQ(cfg.notify_from, "noreply@korvane.app");
  EXPECT_EQ(cfg.brand_color, "#6366f1");
  EXPECT_EQ(cfg.max_body_bytes, 4096u);  // a generic server setting
  EXPECT_EQ(cfg.gcs_bucket, "");
}

TEST_F(LoadTest, ServiceSettingsComeFromTheEnvironment) {
  config::Layer layer;
  InitLayer(layer);
  // Set after InitLayer, so the layer has to look at the process environment during Load, not just
  // at Init. The local URLs use ports 9000 to 9005, one each, so two fields wired to each other's
  // variable would fail.
  ScopedEnv scoped{{"APP_ENVIRONMENT", "production"},
                   {"APP_NAME", "Korvane Studio"},
                   {"JWT_SECRET", "config-test-secret-0123456789abcdef"},
                   {"REDIS_URL", "redis://127.0.0.1:6379"},
                   {"NOTIFY_URL", "http://127.0.0.1:9000"},
                   {"NOTIFY_API_KEY", "key"},
                   {"NOTIFY_HOST", "korvane.app"},
                   {"APP_URL", "https://korvane.app"},
                   {"LOGO_URL", "https://korvane.app/logo.png"},
                   {"BRAND_COLOR", "#112233"},
                   {"DEV_USER_EMAIL", "dev@example.com"},
                   {"DEV_USER_PASSWORD", "devpass"},
                   {"TEST_USER_EMAIL", "test@example.com"},
                   {"TEST_USER_PASSWORD", "testpass"},
                   {"ADMIN_USER_EMAIL", "admin@example.com"},
                   {"ADMIN_USER_PASSWORD", "adminpass"},
                   {"LAOZHANG_BASE_URL", "http://127.0.0.1:9001"},
                   {"GEMINI_BASE_URL", "http://127.0.0.1:9002"},
                   {"STORAGE_BASE_URL", "http://127.0.0.1:9003/storage"},
                   {"LAOZHANG_API_KEY", "lz-key"},
                   {"GEMINI_API_KEY", "gm-key"},
                   {"GCS_BUCKET", "bucket"},
                   {"GCS_SERVICE_ACCOUNT_JSON", "{}"},
                   {"GCS_ENDPOINT", "http://127.0.0.1:9004"},
                   {"GCE_METADATA_HOST", "127.0.0.1:9005"}};
  Config cfg = Load(layer);
  EXPECT_FALSE(cfg.IsDevelopment());
  EXPECT_EQ(cfg.name, "Korvane Studio");
  // With APP_NAME in the process environment, both name fields agree, unlike when it stands only
  // in the file.
  EXPECT_EQ(cfg.app_name, "Korvane Studio");
  EXPECT_EQ(cfg.jwt_secret, "config-test-secret-0123456789abcdef");
  EXPECT_EQ(cfg.redis_url, "redis://127.0.0.1:6379");
  EXPECT_EQ(cfg.notify_url, "http://127.0.0.1:9000");
  EXPECT_EQ(cfg.notify_api_key, "key");
  EXPECT_EQ(cfg.notify_host, "korvane.app");
  EXPECT_EQ(cfg.app_url, "https://korvane.app");
  EXPECT_EQ(cfg.logo_url, "https://korvane.app/logo.png");
  EXPECT_EQ(cfg.brand_color, "#112233");
  EXPECT_EQ(cfg.dev_user_email, "dev@example.com");
  EXPECT_EQ(cfg.dev_user_password, "devpass");
  EXPECT_EQ(cfg.test_user_email, "test@example.com");
  EXPECT_EQ(cfg.test_user_password, "testpass");
  EXPECT_EQ(cfg.admin_user_email, "admin@example.com");
  EXPECT_EQ(cfg.admin_user_password, "adminpass");
  EXPECT_EQ(cfg.laozhang_base_url, "http://127.0.0.1:9001");
  EXPECT_EQ(cfg.gemini_base_url, "http://127.0.0.1:9002");
  EXPECT_EQ(cfg.storage_base_url, "http://127.0.0.1:9003/storage");
  EXPECT_EQ(cfg.laozhang_api_key, "lz-key");
  EXPECT_EQ(cfg.gemini_api_key, "gm-key");
  EXPECT_EQ(cfg.gcs_bucket, "bucket");
  EXPECT_EQ(cfg.gcs_service_account_json, "{}");
  EXPECT_EQ(cfg.gcs_endpoint, "http://127.0.0.1:9004");
  EXPECT_EQ(cfg.gce_metadata_host, "127.0.0.1:9005");
}

}  // namespace
}  // namespace korvane::svcconfig
