/*
 * Turns one logging call into one finished line of JSON or key=value text and passes it to the
 * sink in a single Write. Handle fills the buffer in a fixed order: time, level, optional source,
 * message, the attributes rendered at derivation, then the record's own. WithAttrs and WithGroup
 * copy the handler and change only the copy. The pieces fit because rendered JSON starts with its
 * comma and leaves its groups open, so Handle must add the closing braces last.
 */
#include "pkg/logging/handler.h"

#include <chrono>

#include <fmt/format.h>

#include "pkg/logging/encode.h"

namespace korvane::logging {
namespace {

// Buffers bigger than this are released after use instead of being kept for
// the thread's next record.
constexpr size_t kMaxRetainedBuffer = 64 * 1024;

// The per-thread record buffer. A record formatted while another one is being
// formatted on the same thread (a sink that logs) gets a buffer of its own.
class RecordBuffer {
 public:
  // out_ is bound while busy_ still tells about an enclosing buffer, because busy_ is set only in
  // the body. The outermost buffer takes shared_ and a nested one its own local_, so clearing it
  // cannot wipe the record still being written.
  RecordBuffer() : out_(busy_ ? local_ : shared_) {
    outer_ = !busy_;
    busy_ = true;
    out_.clear();
  }
  ~RecordBuffer() {
    // A nested buffer must leave busy_ set, since the outer one is still using shared_.
    if (!outer_) return;
    busy_ = false;
    if (shared_.capacity() > kMaxRetainedBuffer) std::string().swap(shared_);
  }
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;
  std::string& get() { return out_; }

 private:
  static thread_local std::string shared_;
  static thread_local bool busy_;
  std::string local_;
  std::string& out_;
  bool outer_ = false;
};

thread_local std::string RecordBuffer::shared_;
thread_local bool RecordBuffer::busy_ = false;

void AppendInt(std::string& out, int64_t v) {
  const fmt::format_int text(v);
  out.append(text.data(), text.size());
}

void AppendUint(std::string& out, uint64_t v) {
  const fmt::format_int text(v);
  out.append(text.data(), text.size());
}

// Appends a piece of rendered attributes. A JSON piece starts with its
// separator; when the piece before it in a group was left out, the group's
// "{" comes right before and the separator goes.
void AppendPiece(std::string& out, std::string_view piece) {
  if (!piece.empty() && piece.front() == ',' && !out.empty() && out.back() == '{') piece.remove_prefix(1);
  out.append(piece);
}

// Callers pass the tail attrs + i + 1 to ask whether a later attribute repeats a key; a count of
// zero gives false, so the last attribute survives.
bool Names(const Attr* attrs, size_t count, std::string_view key) {
  for (size_t i = 0; i < count; ++i) {
    if (attrs[i].key == key) return true;
  }
  return false;
}

}  // namespace

Handler::Handler(Level level, Format format, bool add_source, std::shared_ptr<Sink> sink)
    : level_(level), format_(format), add_source_(add_source), sink_(sink ? std::move(sink) : StdoutSink()) {}

void Handler::AppendValue(std::string& out, const Value& value) const {
  const bool json = format_ == Format::JSON;
  switch (value.kind()) {
    case Value::Kind::String:
      if (json) {
        encode::AppendJSONString(out, value.str());
      } else {
        encode::AppendTextString(out, value.str());
      }
      return;
    case Value::Kind::Int:
      AppendInt(out, value.int_value());
      return;
    case Value::Kind::Uint:
      AppendUint(out, value.uint_value());
      return;
    case Value::Kind::Float:
      encode::AppendFloat(out, value.float_value(), json);
      return;
    case Value::Kind::Bool:
      out.append(value.int_value() != 0 ? "true" : "false");
      return;
    case Value::Kind::Duration:
      if (json) {
        AppendInt(out, value.int_value());
      } else {
        encode::AppendDuration(out, value.int_value());
      }
      return;
    case Value::Kind::StringList:
      if (json) {
        out.push_back('[');
        for (const std::string& item : value.list()) {
          if (out.back() != '[') out.push_back(',');
          encode::AppendJSONString(out, item);
        }
        out.push_back(']');
      } else {
        // One text value: "[a b]", quoted when an item needs it.
        std::string joined = "[";
        for (const std::string& item : value.list()) {
          if (joined.size() > 1) joined.push_back(' ');
          joined.append(item);
        }
        joined.push_back(']');
        encode::AppendTextString(out, joined);
      }
      return;
    case Value::Kind::Null:
      out.append(json ? "null" : "<nil>");
      return;
  }
}

void Handler::AppendAttr(std::string& out, const Attr& attr) const {
  if (format_ == Format::JSON) {
    // At the start of rendered_ the comma is still written, because that text later follows the
    // msg member; right after a '{' the attribute is the group's first and takes none.
    if (out.empty() || out.back() != '{') out.push_back(',');
    encode::AppendJSONString(out, attr.key);
    out.push_back(':');
  } else {
    out.push_back(' ');
    if (key_prefix_.empty()) {
      encode::AppendTextString(out, attr.key);
    } else if (!encode::NeedsQuoting(key_prefix_) && !encode::NeedsQuoting(attr.key)) {
      out.append(key_prefix_);
      out.append(attr.key);
    } else {
      // Prefix and key are quoted as one string: group "a b" with key c gives "a b.c"=, not a
      // quoted part followed by a bare one.
      std::string key = key_prefix_;
      key.append(attr.key);
      encode::AppendTextString(out, key);
    }
    out.push_back('=');
  }
  AppendValue(out, attr.value);
}

// Walks the attributes in order and copies the text between them too, so a group's opening
// survives when its first attribute is dropped. With rendered_ ,"g":{"a":1,"b":2 the ranges are 6
// to 11 for a and 11 to 17 for b; dropping a copies ,"g":{ and then "b":2, its comma removed by
// AppendPiece.
template <class Drop>
void Handler::CopyDerived(std::string& out, Drop drop, std::vector<DerivedAttr>* kept) const {
  const std::string_view rendered = rendered_;
  size_t copied = 0;
  for (const DerivedAttr& attr : derived_) {
    AppendPiece(out, rendered.substr(copied, attr.begin - copied));  // groups opened before it
    copied = attr.end;
    if (drop(attr)) continue;
    const size_t begin = out.size();
    AppendPiece(out, rendered.substr(attr.begin, attr.end - attr.begin));
    if (kept != nullptr) kept->push_back({attr.scope, attr.key, begin, out.size()});
  }
  AppendPiece(out, rendered.substr(copied));
}

void Handler::OpenPendingGroups(std::string& out) const {
  for (const std::string& group : pending_groups_) {
    if (out.empty() || out.back() != '{') out.push_back(',');
    encode::AppendJSONString(out, group);
    out.append(":{");
  }
}

// The scope must match as well as the key, so a record in group g leaves a top-level attribute of
// the same name alone. Without a clash rendered_ is appended whole.
void Handler::AppendDerived(std::string& out, const Attr* attrs, size_t count) const {
  auto named_again = [&](const DerivedAttr& attr) { return attr.scope == key_prefix_ && Names(attrs, count, attr.key); };
  bool any = false;
  for (const DerivedAttr& attr : derived_) any = any || named_again(attr);
  if (!any) {
    out.append(rendered_);
    return;
  }
  CopyDerived(out, named_again, nullptr);
}

void Handler::AppendOwn(std::string& out, const Attr* attrs, size_t count) const {
  for (size_t i = 0; i < count; ++i) {
    if (!Names(attrs + i + 1, count - i - 1, attrs[i].key)) AppendAttr(out, attrs[i]);
  }
}

void Handler::Handle(Level level, std::string_view msg, const Attr* attrs, size_t count,
                     const std::source_location& loc) const {
  // Lives until after the Write below, since the sink is given a view of its text.
  RecordBuffer buffer;
  std::string& out = buffer.get();
  const auto now = std::chrono::system_clock::now();
  if (format_ == Format::JSON) {
    out.append("{\"time\":\"");
    encode::AppendTimestamp(out, now);
    out.append("\",\"level\":\"");
    out.append(LevelName(level));
    out.push_back('"');
    if (add_source_) {
      out.append(",\"source\":{\"function\":");
      encode::AppendJSONString(out, loc.function_name());
      out.append(",\"file\":");
      encode::AppendJSONString(out, loc.file_name());
      out.append(",\"line\":");
      AppendUint(out, loc.line());
      out.push_back('}');
    }
    out.append(",\"msg\":");
    encode::AppendJSONString(out, msg);
    AppendDerived(out, attrs, count);
    int closers = open_groups_;
    // Pending groups are opened only when an attribute will go into them. With one group open and
    // one pending, a record with attributes ends in two closers plus the record's own brace, one
    // without attributes in a single closer plus that brace.
    if (count > 0) {
      OpenPendingGroups(out);
      closers += static_cast<int>(pending_groups_.size());
      AppendOwn(out, attrs, count);
    }
    out.append(static_cast<size_t>(closers), '}');
    out.append("}\n");
  } else {
    out.append("time=");
    encode::AppendTimestamp(out, now);
    out.append(" level=");
    out.append(LevelName(level));
    if (add_source_) {
      out.append(" source=");
      std::string location = loc.file_name();
      location.push_back(':');
      AppendUint(location, loc.line());
      encode::AppendTextString(out, location);
    }
    out.append(" msg=");
    encode::AppendTextString(out, msg);
    AppendDerived(out, attrs, count);
    AppendOwn(out, attrs, count);
    out.push_back('\n');
  }
  sink_->Write(out);
}

std::shared_ptr<const Handler> Handler::WithAttrs(const Attr* attrs, size_t count) const {
  auto derived = std::make_shared<Handler>(*this);
  derived->rendered_.clear();
  derived->derived_.clear();
  derived->rendered_.reserve(rendered_.size() + 48 * count);
  CopyDerived(
      derived->rendered_,
      [&](const DerivedAttr& attr) { return attr.scope == key_prefix_ && Names(attrs, count, attr.key); },
      &derived->derived_);
  if (format_ == Format::JSON && count > 0) {
    // The groups move from pending to open: left pending, they would be opened again in each
    // record that has attributes, and left uncounted, Handle would not close them.
    OpenPendingGroups(derived->rendered_);
    derived->open_groups_ += static_cast<int>(pending_groups_.size());
    derived->pending_groups_.clear();
  }
  for (size_t i = 0; i < count; ++i) {
    if (Names(attrs + i + 1, count - i - 1, attrs[i].key)) continue;  // a later one wins
    const size_t begin = derived->rendered_.size();
    derived->AppendAttr(derived->rendered_, attrs[i]);
    // The key is copied because the caller's view need not outlive this call, while derived_ lives
    // as long as the handler.
    derived->derived_.push_back({key_prefix_, std::string(attrs[i].key), begin, derived->rendered_.size()});
  }
  return derived;
}

std::shared_ptr<const Handler> Handler::WithGroup(std::string_view name) const {
  auto derived = std::make_shared<Handler>(*this);
  // JSON delays the group until an attribute arrives; text needs only the prefix. The prefix grows
  // in both forms, as it is also the scope used to find repeated keys.
  if (format_ == Format::JSON) derived->pending_groups_.emplace_back(name);
  derived->key_prefix_.append(name);
  derived->key_prefix_.push_back('.');
  return derived;
}

}  // namespace korvane::logging
