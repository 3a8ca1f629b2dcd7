// The generic configuration blocks every service of the code base reads from
// the configuration layer: application, server, database and logging.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace korvane::config {

struct AppConfig {
  std::string name{};
  std::string environment{};
  bool debug = false;

  // True when the environment is exactly "development".
  bool IsDevelopment() const { return environment == "development"; }
};

struct ServerConfig {
  std::string host{};
  int port = 0;
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};  // 0 means no write deadline
  std::chrono::nanoseconds idle_timeout{0};

  // "host:port", the port in decimal.
  std::string ListenAddress() const;
};

struct DatabaseConfig {
  std::string url{};
  int max_open_conns = 0;
  int max_idle_conns = 0;
  std::chrono::nanoseconds conn_max_lifetime{0};
};

struct LoggingConfig {
  std::string level{};
  std::string format{};
};

// JSON forms with snake_case keys in field order; durations as integer
// nanoseconds. The database URL may carry a password: never log these forms.
void to_json(nlohmann::ordered_json& out, const AppConfig& app);
void to_json(nlohmann::ordered_json& out, const ServerConfig& server);
void to_json(nlohmann::ordered_json& out, const DatabaseConfig& database);
void to_json(nlohmann::ordered_json& out, const LoggingConfig& logging);

}  // namespace korvane::config
