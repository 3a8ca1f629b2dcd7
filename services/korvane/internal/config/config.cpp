/*
 * Reads the service's settings from the environment into one Config record, and interprets the two
 * that need parsing into addresses. Load never fails: a number or duration it cannot use gives way
 * to the default. TrustedProxies and MetricsAddress work later on the stored text and do return
 * errors, so a mistyped address is reported instead of being replaced.
 */
#include "services/korvane/internal/config/config.h"

#include <climits>
#include <cstdlib>

#include "pkg/config/value_syntax.h"

namespace korvane::svcconfig {
namespace {

// The variable's value; "" when unset.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A variable that is set but empty counts as unset here and gets the fallback.
std::string EnvOr(const char* name, std::string_view fallback) {
  std::string value = Env(name);
  return value.empty() ? std::string(fallback) : value;
}

// Accepts "true" in any mix of cases and nothing else: "1", "yes" and "true " with a space are all
// false.
bool IsTrueIgnoringCase(std::string_view value) {
  if (value.size() != 4) return false;
  static constexpr std::string_view kTrue = "true";
  for (size_t i = 0; i < 4; ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

// A positive decimal number no larger than `max`, or fallback.
int64_t PositiveOr(std::string_view text, int64_t fallback, int64_t max = INT_MAX) {
  Result<int64_t> value = config::ParseInt(text);
  // Too large a number is refused, not clamped: JOB_MAX_RUNNING=3000000000 is above INT_MAX and
  // gives the default. The casts to int in Load depend on this bound.
  if (!value || *value <= 0 || *value > max) return fallback;
  return *value;
}

}  // namespace

Config Load() { return Load(config::DefaultLayer()); }

Config Load(const config::Layer& layer) {
  std::string registration = Env("REGISTRATION_ENABLED");
  // Read ahead of the record because it is used twice: as the sender and as the fallback for the
  // support address.
  std::string notify_from = EnvOr("NOTIFY_FROM", kDefaultNotifyFrom);

  Config cfg;
  // Assigns just the base part of the record; the fields Config adds are filled one by one below.
  static_cast<config::AppConfig&>(cfg) = layer.ReadAppConfig();
  cfg.server = layer.ReadServerConfig();
  cfg.database = layer.ReadDatabaseConfig();
  cfg.logging = layer.ReadLoggingConfig();
  cfg.max_body_bytes = layer.ReadMaxBodyBytes();
  cfg.auth_enabled = IsTrueIgnoringCase(Env("AUTH_ENABLED"));
  cfg.jwt_secret = Env("JWT_SECRET");
  // On by default, unlike the other switches: unset or empty means enabled, but any other text
  // than "true", such as "yes" or "1", turns registration off.
  cfg.registration_enabled = registration.empty() || IsTrueIgnoringCase(registration);
  cfg.redis_url = Env("REDIS_URL");
  cfg.notify_url = Env("NOTIFY_URL");
  cfg.notify_api_key = Env("NOTIFY_API_KEY");
  cfg.notify_host = Env("NOTIFY_HOST");
  cfg.notify_from = notify_from;
  cfg.app_name = EnvOr("APP_NAME", kDefaultAppName);
  cfg.app_url = Env("APP_URL");
  cfg.support_email = EnvOr("SUPPORT_EMAIL", notify_from);
  cfg.logo_url = Env("LOGO_URL");
  cfg.brand_color = EnvOr("BRAND_COLOR", kDefaultBrandColor);
  cfg.dev_user_email = Env("DEV_USER_EMAIL");
  cfg.dev_user_password = Env("DEV_USER_PASSWORD");
  cfg.test_user_email = Env("TEST_USER_EMAIL");
  cfg.test_user_password = Env("TEST_USER_PASSWORD");
  cfg.admin_user_email = Env("ADMIN_USER_EMAIL");
  cfg.admin_user_password = Env("ADMIN_USER_PASSWORD");
  cfg.laozhang_api_key = Env("LAOZHANG_API_KEY");
  cfg.laozhang_base_url = Env("LAOZHANG_BASE_URL");
  cfg.gemini_api_key = Env("GEMINI_API_KEY");
  cfg.gemini_base_url = Env("GEMINI_BASE_URL");
  cfg.gcs_bucket = Env("GCS_BUCKET");
  cfg.gcs_service_account_json = Env("GCS_SERVICE_ACCOUNT_JSON");
  cfg.gcs_endpoint = Env("GCS_ENDPOINT");
  cfg.gce_metadata_host = Env("GCE_METADATA_HOST");
  cfg.storage_dir = Env("STORAGE_DIR");
  cfg.storage_base_url = Env("STORAGE_BASE_URL");
  cfg.job_max_running = static_cast<int>(PositiveOr(Env("JOB_MAX_RUNNING"), kDefaultJobMaxRunning));
  cfg.storage_memory_max_bytes = PositiveOr(Env("STORAGE_MEMORY_MAX_BYTES"), kDefaultStorageMemoryMaxBytes, INT64_MAX);
  cfg.examples_max = PositiveOr(Env("EXAMPLES_MAX"), kDefaultExamplesMax, INT64_MAX);
  cfg.generation_rate_limit = static_cast<int>(PositiveOr(Env("GENERATION_RATE_LIMIT"), kDefaultGenerationRateLimit));
  cfg.max_streams_per_user = static_cast<int>(PositiveOr(Env("SSE_MAX_STREAMS_PER_USER"), kDefaultMaxStreamsPerUser));
  // A missing, malformed, zero or negative duration leaves the field at the value Config starts
  // with.
  if (Result<std::chrono::nanoseconds> retention = config::ParseDuration(Env("JOB_RETENTION"));
      retention && retention->count() > 0) {
    cfg.job_retention = *retention;
  }
  cfg.outbound_allow_private = IsTrueIgnoringCase(Env("OUTBOUND_ALLOW_PRIVATE"));
  cfg.trusted_proxies = EnvOr("TRUSTED_PROXIES", netaddr::kDefaultTrustedProxies);
  // Unlike the others, set-but-empty is a value of its own here: off.
  const char* metrics_addr = std::getenv("METRICS_ADDR");
  cfg.metrics_addr = metrics_addr == nullptr ? std::string(kDefaultMetricsAddr) : std::string(metrics_addr);
  return cfg;
}

Result<netaddr::PrefixSet> TrustedProxies(const Config& cfg) {
  // Trusting no proxy needs a word of its own, since Load replaces an empty value with the default
  // list.
  if (cfg.trusted_proxies == "none") return netaddr::PrefixSet();
  netaddr::PrefixSet::ParseResult parsed = netaddr::PrefixSet::Parse(cfg.trusted_proxies);
  if (!parsed.set) return Fail(errors::Newf("TRUSTED_PROXIES: {:?} is not an address or CIDR range", parsed.bad_entry));
  return std::move(*parsed.set);
}

// Has three outcomes: an empty optional when metrics are off, an address, or an error for text
// that is neither.
Result<std::optional<ListenAddress>> MetricsAddress(const Config& cfg) {
  const std::string_view text = cfg.metrics_addr;
  if (text.empty()) return std::optional<ListenAddress>();
  auto bad = [&] {
    return errors::Newf("METRICS_ADDR: {:?} is not host:port (for example 127.0.0.1:9464, or empty for off)", text);
  };
  // The last colon separates the port, so an IPv6 host keeps its own: "[::1]:9464" splits into
  // "[::1]" and "9464", and the brackets are dropped next.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Fail(bad());
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // Without brackets the split would be a guess: "::1:9464" could be a host and port or one
    // whole address.
    return Fail(bad());
  }
  Result<int64_t> port = config::ParseInt(text.substr(colon + 1));
  // Port 0 passes this check; 65536 and negative numbers do not.
  if (!port || *port < 0 || *port > 65535) return Fail(bad());
  return std::optional<ListenAddress>(ListenAddress{.host = host.empty() ? "0.0.0.0" : std::string(host),
                                                    .port = static_cast<int>(*port)});
}

}  // namespace korvane::svcconfig
