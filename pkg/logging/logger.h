// Logger: the structured logger of the code base.
//
// A Logger writes one record per call: a fixed lower-case message plus
// key/value attributes with snake_case keys, as JSON lines or as key=value
// text. Loggers are immutable values; With/WithGroup/WithError/... derive new
// ones and never change the original. Safe to share between threads.
//
//   logger.Info("request completed", {{"status", 200}, {"duration_ms", 3}});
//   auto jobs = logger.WithComponent("queue");
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace korvane::logging {

enum class Level : int { Debug = 0, Info = 1, Warn = 2, Error = 3 };
enum class Format : int { JSON = 0, Text = 1 };

// The value of one attribute. It only refers to the data it was built from,
// so it is valid for the duration of the logging call that receives it.
class Value {
 public:
  // StringList: a JSON array of strings in JSON records, "[a b]" in text ones.
  enum class Kind { String, Int, Uint, Float, Bool, Duration, StringList, Null };

  Value() : kind_(Kind::Null) {}
  Value(std::nullptr_t) : kind_(Kind::Null) {}
  Value(const char* s) : kind_(Kind::String), str_(s == nullptr ? "" : s) {}
  Value(std::string_view s) : kind_(Kind::String), str_(s) {}
  Value(const std::string& s) : kind_(Kind::String), str_(s) {}
  Value(const Error& err) : kind_(Kind::String), str_(err.message()) {}
  Value(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  Value(T v) : kind_(Kind::Int), int_(v) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T v) : kind_(Kind::Uint), uint_(v) {}
  Value(double v) : kind_(Kind::Float), float_(v) {}
  Value(std::span<const std::string> list) : kind_(Kind::StringList), list_(list) {}
  Value(const std::vector<std::string>& list) : Value(std::span<const std::string>(list)) {}
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::Duration), int_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t int_value() const { return int_; }  // Int, Bool (0/1) and Duration (nanoseconds)
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  std::span<const std::string> list() const { return list_; }

 private:
  Kind kind_;
  std::string_view str_;
  std::span<const std::string> list_;
  union {
    int64_t int_ = 0;
    uint64_t uint_;
    double float_;
  };
};

struct Attr {
  std::string_view key;
  Value value;
};

// Where records go. Write receives one complete record (with its trailing line
// break) per call and must be safe to call from several threads at once.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view record) = 0;
  // Waits until everything written so far has reached its destination.
  virtual void Flush() {}
};

// Standard output (shared by every caller in the process).
std::shared_ptr<Sink> StdoutSink();
// Standard error.
std::shared_ptr<Sink> StderrSink();

// Logger options.
struct Config {
  Level level = Level::Info;
  Format format = Format::JSON;
  std::shared_ptr<Sink> output{};  // null: standard output
  bool add_source = false;         // each record carries its source location
  std::string environment{};       // "development" turns JSON into text
};

class Handler;  // the formatting and filtering state behind a Logger

class Logger {
 public:
  // A logger that discards everything.
  Logger();
  explicit Logger(std::shared_ptr<const Handler> handler) : handler_(std::move(handler)) {}

  using Attrs = std::initializer_list<Attr>;
  using Loc = std::source_location;

  void Debug(std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const { Log(Level::Debug, msg, attrs, loc); }
  void Info(std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const { Log(Level::Info, msg, attrs, loc); }
  void Warn(std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const { Log(Level::Warn, msg, attrs, loc); }
  void Error(std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const { Log(Level::Error, msg, attrs, loc); }

  // The context variants exist for call sites that have one; the context
  // does not change the record.
  void DebugContext(const Context&, std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const { Log(Level::Debug, msg, attrs, loc); }
  void InfoContext(const Context&, std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const { Log(Level::Info, msg, attrs, loc); }
  void WarnContext(const Context&, std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const { Log(Level::Warn, msg, attrs, loc); }
  void ErrorContext(const Context&, std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const { Log(Level::Error, msg, attrs, loc); }

  void Log(Level level, std::string_view msg, Attrs attrs = {}, Loc loc = Loc::current()) const;
  // Same as Log, for attributes built at run time.
  void LogAttrs(Level level, std::string_view msg, const Attr* attrs, size_t count, Loc loc = Loc::current()) const;
  bool Enabled(Level level) const;

  Logger With(Attrs attrs) const;
  Logger WithGroup(std::string_view name) const;
  // Adds "error" with the error's text; returns this logger unchanged for success.
  Logger WithError(const korvane::Error& err) const;
  Logger WithComponent(std::string_view name) const { return With({{"component", name}}); }
  Logger WithService(std::string_view name) const { return With({{"service", name}}); }

  const std::shared_ptr<const Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<const Handler> handler_;
};

Logger New(const Config& config);
// Debug level, text, standard output, source locations.
Logger NewDevelopment();
// Info level, JSON, standard output, no source locations.
Logger NewProduction();
// The process logger: development for APP_ENVIRONMENT "development" or unset, production otherwise.
Logger Default();

// "debug" | "info" | "warn"/"warning" | "error" (trimmed, any case); anything else is Info.
Level ParseLevel(std::string_view text);
// "json" | "text"/"console" (trimmed, any case); anything else, "auto" included, is JSON.
Format ParseFormat(std::string_view text);
std::string_view LevelName(Level level);  // "DEBUG", "INFO", "WARN", "ERROR"

// Request-scoped logging values.
Context NewContext(const Context& ctx, Logger logger);
// The logger stored in ctx, or `fallback` when there is none.
Logger FromContext(const Context& ctx, const Logger& fallback);
Context WithRequestID(const Context& ctx, std::string id);
Context WithTraceID(const Context& ctx, std::string id);
std::string RequestIDFrom(const Context& ctx);  // "" when absent
std::string TraceIDFrom(const Context& ctx);    // "" when absent

}  // namespace korvane::logging
