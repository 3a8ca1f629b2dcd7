/*
 * Resolves settings at lookup time from the process environment and two maps, one of defaults and
 * one of file values. Init fills the maps; each getter then normalizes its key, asks the
 * environment first and falls back to the maps, so a changed variable is seen without another
 * Init. Typed getters parse the resulting text, and the record readers bundle several getters. One
 * non-recursive mutex guards both maps and is held only for short map accesses.
 */
#include "pkg/config/layer.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "pkg/config/env_file.h"
#include "pkg/config/value_syntax.h"

namespace korvane::config {
namespace {

// Upper-cases ASCII letters only, whatever the locale. Writes and lookups both pass through here,
// so log_format in the file answers a read of LOG_FORMAT.
std::string NormalizeKey(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A set, non-empty process environment variable.
std::optional<std::string> FromEnvironment(const std::string& key) {
  const char* value = std::getenv(key.c_str());
  // An empty variable counts as absent, so the lookup goes on to the file and the defaults.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

Error Layer::Init(const Options& options) {
  std::string app_name = options.app_name.empty() ? "service" : options.app_name;
  int port = options.default_port == 0 ? 8080 : options.default_port;

  // SetDefault overwrites, so a repeated Init puts these keys back to the built-in values before
  // the callback runs again.
  SetDefault("APP_NAME", app_name);
  SetDefault("APP_ENVIRONMENT", "development");
  SetDefault("APP_DEBUG", "false");
  SetDefault("SERVER_HOST", "0.0.0.0");
  SetDefault("SERVER_PORT", std::to_string(port));
  SetDefault("SERVER_READ_TIMEOUT", "30s");
  SetDefault("SERVER_WRITE_TIMEOUT", "0s");
  SetDefault("SERVER_IDLE_TIMEOUT", "120s");
  SetDefault("DATABASE_URL", "");
  SetDefault("DATABASE_MAX_OPEN_CONNS", "25");
  SetDefault("DATABASE_MAX_IDLE_CONNS", "5");
  SetDefault("DATABASE_CONN_MAX_LIFETIME", "5m");
  SetDefault("LOG_LEVEL", "info");
  SetDefault("LOG_FORMAT", "auto");

  // Runs without the lock held: the callback calls back into this layer.
  if (options.set_defaults) options.set_defaults(*this);

  if (options.skip_env_file) return {};

  // Decided before the file is read, so the file cannot switch itself on or off.
  std::string environment;
  {
    std::lock_guard lock(mu_);
    // File values are left out of this lookup, so an APP_ENVIRONMENT loaded by an earlier Init has
    // no say. The block releases the mutex before the file is read and before it is locked again
    // below.
    environment = FromEnvironment("APP_ENVIRONMENT").value_or(defaults_["APP_ENVIRONMENT"]);
  }
  // The text is empty only when the default itself was set to "", since an empty variable already
  // yields the default.
  if (!environment.empty() && environment != "development") return {};

  std::string path = options.env_file.empty() ? ".env" : options.env_file;
  Result<EnvFileValues> read = ReadEnvFile(path);
  if (!read) return {};  // development convenience only: a missing file is fine

  // Built aside without the lock and moved in whole, so a concurrent reader finds either the old
  // file values or the new ones, not a mixture.
  Values values;
  for (auto& [key, value] : *read) values.insert_or_assign(NormalizeKey(key), std::move(value));
  std::lock_guard lock(mu_);
  file_values_ = std::move(values);
  return {};
}

void Layer::MustInit(const Options& options) {
  if (Error err = Init(options)) {
    fmt::print(stderr, "config: init: {}\n", err);
    std::exit(1);
  }
}

void Layer::SetDefault(std::string_view key, std::string value) {
  std::lock_guard lock(mu_);
  defaults_.insert_or_assign(NormalizeKey(key), std::move(value));
}

std::optional<std::string> Layer::FromFileOrDefault(const std::string& key) const {
  std::lock_guard lock(mu_);
  // Unlike an empty environment variable, an empty file value counts: "LOG_LEVEL=" in the file
  // gives "", not "info". The text is copied out while the lock is held.
  if (auto it = file_values_.find(key); it != file_values_.end()) return it->second;
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  return std::nullopt;
}

std::string Layer::GetString(std::string_view key) const {
  std::string name = NormalizeKey(key);
  if (auto value = FromEnvironment(name)) return *value;
  return FromFileOrDefault(name).value_or("");
}

int Layer::GetInt(std::string_view key) const {
  Result<int64_t> value = ParseInt(GetString(key));
  // ParseInt works in 64 bits, so 99999999999 parses but does not fit an int; it reads as 0
  // instead of being cut down to some other number.
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(*value);
}

bool Layer::GetBool(std::string_view key) const { return ParseBool(GetString(key)).value_or(false); }

std::chrono::nanoseconds Layer::GetDuration(std::string_view key) const {
  return ParseDuration(GetString(key)).value_or(std::chrono::nanoseconds{0});
}

AppConfig Layer::ReadAppConfig() const {
  return AppConfig{
      .name = GetString("APP_NAME"),
      .environment = GetString("APP_ENVIRONMENT"),
      .debug = GetBool("APP_DEBUG"),
  };
}

size_t Layer::ReadMaxBodyBytes() const {
  // Init sets no default for this key, so when unset it reads as "" and then 0, which selects the
  // fallback just as unparsable text or a negative number does.
  int configured = GetInt("SERVER_MAX_BODY_BYTES");
  return configured > 0 ? static_cast<size_t>(configured) : kDefaultMaxBodyBytes;
}

ServerConfig Layer::ReadServerConfig() const {
  return ServerConfig{
      .host = GetString("SERVER_HOST"),
      .port = GetInt("SERVER_PORT"),
      .read_timeout = GetDuration("SERVER_READ_TIMEOUT"),
      .write_timeout = GetDuration("SERVER_WRITE_TIMEOUT"),
      .idle_timeout = GetDuration("SERVER_IDLE_TIMEOUT"),
  };
}

DatabaseConfig Layer::ReadDatabaseConfig() const {
  return DatabaseConfig{
      .url = GetString("DATABASE_URL"),
      .max_open_conns = GetInt("DATABASE_MAX_OPEN_CONNS"),
      .max_idle_conns = GetInt("DATABASE_MAX_IDLE_CONNS"),
      .conn_max_lifetime = GetDuration("DATABASE_CONN_MAX_LIFETIME"),
  };
}

LoggingConfig Layer::ReadLoggingConfig() const {
  return LoggingConfig{
      .level = GetString("LOG_LEVEL"),
      .format = GetString("LOG_FORMAT"),
  };
}

Layer& DefaultLayer() {
  // Built on first use; C++ makes this initialization happen once even when several threads arrive
  // together.
  static Layer layer;
  return layer;
}

Error Init(const Options& options) { return DefaultLayer().Init(options); }
void MustInit(const Options& options) { DefaultLayer().MustInit(options); }
AppConfig ReadAppConfig() { return DefaultLayer().ReadAppConfig(); }
ServerConfig ReadServerConfig() { return DefaultLayer().ReadServerConfig(); }
DatabaseConfig ReadDatabaseConfig() { return DefaultLayer().ReadDatabaseConfig(); }
LoggingConfig ReadLoggingConfig() { return DefaultLayer().ReadLoggingConfig(); }

}  // namespace korvane::config
