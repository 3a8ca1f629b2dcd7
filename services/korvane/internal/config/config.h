// The korvane service's configuration: the generic blocks of the
// configuration layer plus the service's own settings, which come straight
// from the process environment (never from the development `.env` file).
// main loads it once and hands the parts down; nothing else reads settings.
//
// Namespace korvane::svcconfig (korvane::config is the shared layer).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/config/layer.h"
#include "pkg/config/records.h"
#include "pkg/netaddr/address_ranges.h"

namespace korvane::svcconfig {

inline constexpr std::string_view kDefaultNotifyFrom = "noreply@korvane.app";
inline constexpr std::string_view kDefaultAppName = "korvane";
inline constexpr std::string_view kDefaultBrandColor = "#6366f1";
inline constexpr int kDefaultJobMaxRunning = 256;
// The shortest JWT_SECRET accepted, in every environment: an HMAC-SHA256 key
// shorter than the hash gives away strength, and a short one can be guessed
// offline from any token.
inline constexpr size_t kMinJWTSecretBytes = 32;
inline constexpr int64_t kDefaultStorageMemoryMaxBytes = int64_t{2} << 30;  // 2 GiB
inline constexpr int kDefaultGenerationRateLimit = 30;
inline constexpr int64_t kDefaultExamplesMax = 1000;
inline constexpr int kDefaultMaxStreamsPerUser = 16;
inline constexpr std::chrono::hours kDefaultJobRetention{24};
// Loopback only: metrics are for the machine's own scraper unless an
// operator says otherwise.
inline constexpr std::string_view kDefaultMetricsAddr = "127.0.0.1:9464";

// The application block comes first (name, environment, debug and
// IsDevelopment are members of Config itself). Passwords and keys here must
// never be logged.
struct Config : config::AppConfig {
  config::ServerConfig server{};
  config::DatabaseConfig database{};
  config::LoggingConfig logging{};
  size_t max_body_bytes = 0;          // SERVER_MAX_BODY_BYTES (a generic setting)
  bool auth_enabled = false;          // AUTH_ENABLED
  std::string jwt_secret{};           // JWT_SECRET
  bool registration_enabled = true;   // REGISTRATION_ENABLED
  std::string redis_url{};            // REDIS_URL
  std::string notify_url{};           // NOTIFY_URL
  std::string notify_api_key{};       // NOTIFY_API_KEY
  std::string notify_host{};          // NOTIFY_HOST
  std::string notify_from{};          // NOTIFY_FROM
  std::string app_name{};             // APP_NAME, the brand name in e-mails
  std::string app_url{};              // APP_URL
  std::string support_email{};        // SUPPORT_EMAIL
  std::string logo_url{};             // LOGO_URL
  std::string brand_color{};          // BRAND_COLOR
  std::string dev_user_email{};       // DEV_USER_EMAIL
  std::string dev_user_password{};    // DEV_USER_PASSWORD
  std::string test_user_email{};      // TEST_USER_EMAIL
  std::string test_user_password{};   // TEST_USER_PASSWORD
  std::string admin_user_email{};     // ADMIN_USER_EMAIL
  std::string admin_user_password{};  // ADMIN_USER_PASSWORD
  std::string laozhang_api_key{};     // LAOZHANG_API_KEY, "" leaves LaoZhang out
  std::string laozhang_base_url{};    // LAOZHANG_BASE_URL, "" for the provider's own
  std::string gemini_api_key{};       // GEMINI_API_KEY, "" leaves Gemini out
  std::string gemini_base_url{};      // GEMINI_BASE_URL, "" for the provider's own
  std::string gcs_bucket{};           // GCS_BUCKET, "" for the in-memory store
  std::string gcs_service_account_json{};  // GCS_SERVICE_ACCOUNT_JSON
  std::string gcs_endpoint{};         // GCS_ENDPOINT, "" for Google's
  std::string gce_metadata_host{};    // GCE_METADATA_HOST, "" for the standard one
  std::string storage_dir{};          // STORAGE_DIR, "" unless objects are kept in a folder
  std::string storage_base_url{};     // STORAGE_BASE_URL, "" for the built-in one
  int job_max_running = kDefaultJobMaxRunning;  // JOB_MAX_RUNNING: in-process jobs running at once
  // OUTBOUND_ALLOW_PRIVATE: downloads of provider-given URLs may reach
  // private and loopback addresses (local stand-ins in tests only).
  bool outbound_allow_private = false;
  // TRUSTED_PROXIES: comma-separated addresses and CIDR ranges of the proxies
  // whose forwarding headers are believed; "none" trusts no proxy.
  std::string trusted_proxies{netaddr::kDefaultTrustedProxies};
  // STORAGE_MEMORY_MAX_BYTES: the in-memory store's budget for all objects.
  int64_t storage_memory_max_bytes = kDefaultStorageMemoryMaxBytes;
  // EXAMPLES_MAX: how many records the example store holds.
  int64_t examples_max = kDefaultExamplesMax;
  // GENERATION_RATE_LIMIT: requests per minute one user may make to the
  // routes that cost provider money (generation, chat, personas, album
  // generation) together.
  int generation_rate_limit = kDefaultGenerationRateLimit;
  // SSE_MAX_STREAMS_PER_USER: event streams one user may have open at once.
  int max_streams_per_user = kDefaultMaxStreamsPerUser;
  // JOB_RETENTION: how long a finished in-memory job stays readable.
  std::chrono::nanoseconds job_retention{kDefaultJobRetention};
  // METRICS_ADDR: "host:port" of the listener that serves /metrics, never
  // the public one; unset means kDefaultMetricsAddr, set but empty turns
  // the listener off.
  std::string metrics_addr{kDefaultMetricsAddr};
};

// Where the metrics listener binds.
struct ListenAddress {
  std::string host;
  int port = 0;  // 0: a free port
};

// Builds a new Config on every call (nothing is cached): the generic blocks
// and SERVER_MAX_BODY_BYTES from the configuration layer (the process-wide
// one unless given), everything else from the process environment.
//
// AUTH_ENABLED is true only for "true" in any letter case; REGISTRATION_ENABLED
// likewise, except that unset or empty means true. NOTIFY_FROM defaults to
// kDefaultNotifyFrom, SUPPORT_EMAIL to the resulting NOTIFY_FROM, APP_NAME to
// kDefaultAppName and BRAND_COLOR to kDefaultBrandColor. OUTBOUND_ALLOW_PRIVATE
// is true only for "true" in any letter case. JOB_MAX_RUNNING,
// STORAGE_MEMORY_MAX_BYTES, GENERATION_RATE_LIMIT and
// SSE_MAX_STREAMS_PER_USER are positive decimal
// numbers and JOB_RETENTION a positive duration ("24h"); anything else means
// their default. TRUSTED_PROXIES unset or empty means
// netaddr::kDefaultTrustedProxies; TrustedProxies checks and reads it.
Config Load();
Config Load(const config::Layer& layer);

// The set named by Config::trusted_proxies; an error naming the first entry
// that is neither an address nor a CIDR range.
Result<netaddr::PrefixSet> TrustedProxies(const Config& cfg);

// The address Config::metrics_addr names ("127.0.0.1:9464", "[::1]:9464",
// ":9464" for every interface); nullopt when it is empty (off); an error
// for anything else.
Result<std::optional<ListenAddress>> MetricsAddress(const Config& cfg);

}  // namespace korvane::svcconfig
