/*
 * Builds loggers from settings and forwards their calls to a shared Handler, which does the
 * formatting. A logger without a handler discards records, and deriving from it gives another such
 * logger. The default logger reads the environment on each call and chooses between two presets,
 * both of which go through New.
 */
#include <cctype>
#include <cstdlib>
#include <string>

#include "pkg/logging/handler.h"
#include "pkg/logging/logger.h"
#include "pkg/strings/strings.h"

namespace korvane::logging {
namespace {

// Trimmed and lower-cased copy of a setting.
std::string Normalize(std::string_view text) { return strings::Lower(strings::Trim(text, strings::kSpaces)); }

}  // namespace

Logger::Logger() = default;

void Logger::Log(Level level, std::string_view msg, Attrs attrs, Loc loc) const {
  // Enabled is also the null check that the handler_ access below relies on.
  if (!Enabled(level)) return;
  handler_->Handle(level, msg, attrs.begin(), attrs.size(), loc);
}

void Logger::LogAttrs(Level level, std::string_view msg, const Attr* attrs, size_t count, Loc loc) const {
  if (!Enabled(level)) return;
  handler_->Handle(level, msg, attrs, count, loc);
}

bool Logger::Enabled(Level level) const { return handler_ != nullptr && handler_->Enabled(level); }

Logger Logger::With(Attrs attrs) const {
  // Nothing to add means the same handler is shared, with no new one built.
  if (handler_ == nullptr || attrs.size() == 0) return *this;
  return Logger(handler_->WithAttrs(attrs.begin(), attrs.size()));
}

Logger Logger::WithGroup(std::string_view name) const {
  if (handler_ == nullptr || name.empty()) return *this;
  return Logger(handler_->WithGroup(name));
}

Logger Logger::WithError(const korvane::Error& err) const {
  if (!err) return *this;
  return With({{"error", err.message()}});
}

Logger New(const Config& config) {
  Format format = config.format;
  // The match is exact, so "Development" keeps JSON. The next check, and the one for the level,
  // turn values cast from outside the enums into JSON and Info.
  if (config.environment == "development" && format == Format::JSON) format = Format::Text;
  if (format != Format::JSON && format != Format::Text) format = Format::JSON;
  Level level = config.level;
  if (level != Level::Debug && level != Level::Warn && level != Level::Error) level = Level::Info;
  return Logger(std::make_shared<const Handler>(level, format, config.add_source, config.output));
}

Logger NewDevelopment() {
  return New(Config{.level = Level::Debug, .format = Format::Text, .output = nullptr, .add_source = true, .environment = {}});
}

Logger NewProduction() {
  return New(Config{.level = Level::Info, .format = Format::JSON, .output = nullptr, .add_source = false, .environment = {}});
}

Logger Default() {
  const char* env = std::getenv("APP_ENVIRONMENT");
  // A string_view must not be built from a null pointer, so an unset variable becomes empty text
  // and, like an empty one, selects development.
  const std::string_view environment = env == nullptr ? "" : env;
  if (environment.empty() || environment == "development") return NewDevelopment();
  return NewProduction();
}

Level ParseLevel(std::string_view text) {
  const std::string value = Normalize(text);
  if (value == "debug") return Level::Debug;
  if (value == "warn" || value == "warning") return Level::Warn;
  if (value == "error") return Level::Error;
  return Level::Info;
}

Format ParseFormat(std::string_view text) {
  const std::string value = Normalize(text);
  if (value == "text" || value == "console") return Format::Text;
  return Format::JSON;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only by a value cast from outside the enum.
  return "INFO";
}

}  // namespace korvane::logging
