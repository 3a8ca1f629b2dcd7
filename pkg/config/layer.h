// The configuration layer: one store of settings that merges defaults, a
// development `.env` file and the process environment.
//
// A lookup takes, in order of precedence, a non-empty process environment
// variable of that name, a value from the `.env` file, the default, and
// finally the empty text. Keys are the variable names; letter case does not
// matter. Typed reads that do not parse give 0 (or false).
//
// The process uses one Layer, DefaultLayer(), through the free functions
// below; tests make their own. A Layer is safe to use from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/config/records.h"
#include "pkg/errors/error.h"

namespace korvane::config {

class Layer;

// The default bound on request bodies; SERVER_MAX_BODY_BYTES overrides it.
inline constexpr size_t kDefaultMaxBodyBytes = 1 << 20;

// Start options of the layer.
struct Options {
  std::string app_name{};  // default of APP_NAME; "service" when empty
  int default_port = 0;    // default of SERVER_PORT; 8080 when 0
  std::string env_file{};  // the development file; ".env" when empty
  // Sets further defaults; runs after the built-in ones, before the file is read.
  std::function<void(Layer&)> set_defaults{};
  bool skip_env_file = false;
};

class Layer {
 public:
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Sets the built-in defaults, runs Options::set_defaults and, when
  // APP_ENVIRONMENT (process environment, else its default) is "development"
  // or empty, reads the `.env` file. A missing or unreadable file is ignored:
  // the values of an earlier read stay. Calling it again repeats the same
  // steps. Never fails today; the result is there for future checks.
  Error Init(const Options& options);
  // Init, ending the process with status 1 on an error.
  void MustInit(const Options& options);

  void SetDefault(std::string_view key, std::string value);

  // The merged value of a setting, "" when nothing supplies it.
  std::string GetString(std::string_view key) const;
  int GetInt(std::string_view key) const;
  bool GetBool(std::string_view key) const;
  std::chrono::nanoseconds GetDuration(std::string_view key) const;

  AppConfig ReadAppConfig() const;
  ServerConfig ReadServerConfig() const;
  DatabaseConfig ReadDatabaseConfig() const;
  LoggingConfig ReadLoggingConfig() const;
  // SERVER_MAX_BODY_BYTES when it is a positive number, else kDefaultMaxBodyBytes.
  size_t ReadMaxBodyBytes() const;

 private:
  using Values = std::map<std::string, std::string, std::less<>>;

  std::optional<std::string> FromFileOrDefault(const std::string& key) const;

  mutable std::mutex mu_;
  Values defaults_;
  Values file_values_;
};

// The process-wide layer.
Layer& DefaultLayer();

// The same operations on DefaultLayer().
Error Init(const Options& options);
void MustInit(const Options& options);
AppConfig ReadAppConfig();
ServerConfig ReadServerConfig();
DatabaseConfig ReadDatabaseConfig();
LoggingConfig ReadLoggingConfig();

}  // namespace korvane::config
