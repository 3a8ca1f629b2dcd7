/*
 * Keeps the request and trace identifiers as context values under two keys private to this code,
 * so both pairs of accessors share one rule for empty and missing values.
 */
#include "pkg/httpcontext/httpcontext.h"

namespace korvane::httpcontext {
namespace {

const ContextKey<std::string> kRequestIDKey{"request_id"};
const ContextKey<std::string> kTraceIDKey{"trace_id"};

// An empty value does not clear an earlier one: setting "" after "abc" still reads back "abc".
Context SetIfNotEmpty(const Context& ctx, const ContextKey<std::string>& key, std::string value) {
  if (value.empty()) return ctx;
  return ctx.WithValue(key, std::move(value));
}

std::optional<std::string> Get(const Context& ctx, const ContextKey<std::string>& key) {
  const std::string* value = ctx.Value(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace

Context SetRequestID(const Context& ctx, std::string id) { return SetIfNotEmpty(ctx, kRequestIDKey, std::move(id)); }
Context SetTraceID(const Context& ctx, std::string id) { return SetIfNotEmpty(ctx, kTraceIDKey, std::move(id)); }
std::optional<std::string> GetRequestID(const Context& ctx) { return Get(ctx, kRequestIDKey); }
std::optional<std::string> GetTraceID(const Context& ctx) { return Get(ctx, kTraceIDKey); }

}  // namespace korvane::httpcontext
