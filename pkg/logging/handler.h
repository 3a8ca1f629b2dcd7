// Handler: the formatting and filtering state behind a Logger.
//
// A Handler knows the minimum level, the record format (JSON lines or
// key=value text), whether records carry their source location, the sink, and
// the attributes and groups that derived loggers added. Those attributes are
// rendered once, when the logger is derived, so writing a record is a single
// formatting pass into a per-thread buffer followed by one Sink::Write.
//
// Record layout. JSON:
//   {"time":"2024-05-01T12:00:00.123Z","level":"INFO","source":{"function":"...","file":"...","line":12},"msg":"...",<attrs>}
// Text:
//   time=2024-05-01T12:00:00.123Z level=INFO source=/path/file.cpp:12 msg="..." <attrs>
// Groups nest as objects in JSON and prefix keys as "group.key" in text. A
// group that ends up without attributes is left out. Durations are
// nanoseconds in JSON and "1.5s"-style text in the text form; string lists
// are arrays in JSON and "[a b]" in the text form.
#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/logging/logger.h"

namespace korvane::logging {

class Handler {
 public:
  Handler(Level level, Format format, bool add_source, std::shared_ptr<Sink> sink);

  bool Enabled(Level level) const { return level >= level_; }
  Level level() const { return level_; }
  Format format() const { return format_; }

  // Formats and writes one record. Does not check the level.
  void Handle(Level level, std::string_view msg, const Attr* attrs, size_t count,
              const std::source_location& loc) const;

  // A handler that adds `attrs` to every record, inside the groups opened so far.
  std::shared_ptr<const Handler> WithAttrs(const Attr* attrs, size_t count) const;
  // A handler whose later attributes go into group `name`.
  std::shared_ptr<const Handler> WithGroup(std::string_view name) const;

 private:
  void AppendAttr(std::string& out, const Attr& attr) const;
  void AppendValue(std::string& out, const Value& value) const;
  // JSON: opens the groups that have no attribute yet.
  void OpenPendingGroups(std::string& out) const;

  Level level_;
  Format format_;
  bool add_source_;
  std::shared_ptr<Sink> sink_;

  // Attributes added by derivation, already in record form (each starting
  // with its separator) with the groups they opened.
  std::string rendered_;
  // JSON: groups already opened in rendered_, to be closed after the record's
  // own attributes.
  int open_groups_ = 0;
  // JSON: groups named by WithGroup that hold no attribute yet.
  std::vector<std::string> pending_groups_;
  // Text: "a.b." for the groups a and b.
  std::string key_prefix_;
};

}  // namespace korvane::logging
