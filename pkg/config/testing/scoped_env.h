// Test helper: sets or unsets process environment variables for one scope and
// restores their earlier values when it ends.
//
//   ScopedEnv env({{"APP_ENVIRONMENT", "production"}, {"SERVER_PORT", std::nullopt}});
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::config::testing {

class ScopedEnv {
 public:
  using Setting = std::pair<std::string, std::optional<std::string>>;  // nullopt unsets

  ScopedEnv() = default;
  ScopedEnv(std::initializer_list<Setting> settings) {
    for (const auto& [name, value] : settings) Set(name, value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }

  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::vector<Setting> saved_;
};

}  // namespace korvane::config::testing
