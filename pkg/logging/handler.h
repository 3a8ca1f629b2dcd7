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
//
// Each key appears once in a group: an attribute the record names again
// replaces the one a derived logger added, a later With replaces an earlier
// With's attribute, and within one record the last of a repeated key wins.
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
  // The derived attributes, less those the record names again.
  void AppendDerived(std::string& out, const Attr* attrs, size_t count) const;
  // The record's own attributes, the last of a repeated key only.
  void AppendOwn(std::string& out, const Attr* attrs, size_t count) const;
  // JSON: opens the groups that have no attribute yet.
  void OpenPendingGroups(std::string& out) const;

  // One attribute added by derivation: where it sits in rendered_ (its
  // separator included) and the group path it belongs to.
  struct DerivedAttr {
    std::string scope;  // "a.b." for the groups a and b
    std::string key;
    size_t begin = 0;
    size_t end = 0;
  };
  // Appends rendered_ to `out` without the derived attributes for which
  // `drop` is true; records where the others landed in `kept` when given.
  template <class Drop>
  void CopyDerived(std::string& out, Drop drop, std::vector<DerivedAttr>* kept) const;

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
  std::vector<DerivedAttr> derived_;
  // "a.b." for the groups a and b: the text form's key prefix, and in both
  // forms the scope in which keys must be unique.
  std::string key_prefix_;
};

}  // namespace korvane::logging
