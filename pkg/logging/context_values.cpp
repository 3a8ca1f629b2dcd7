// The request-scoped logging values: the request's logger and the identifiers
// that log lines carry. The keys are private to this package.
#include <utility>

#include "pkg/logging/logger.h"

namespace korvane::logging {
namespace {

const ContextKey<Logger> kLoggerKey{"logging.logger"};
const ContextKey<std::string> kRequestIDKey{"logging.request_id"};
const ContextKey<std::string> kTraceIDKey{"logging.trace_id"};

std::string StringValue(const Context& ctx, const ContextKey<std::string>& key) {
  const std::string* value = ctx.Value(key);
  return value == nullptr ? std::string() : *value;
}

}  // namespace

Context NewContext(const Context& ctx, Logger logger) { return ctx.WithValue(kLoggerKey, std::move(logger)); }

Logger FromContext(const Context& ctx, const Logger& fallback) {
  const Logger* logger = ctx.Value(kLoggerKey);
  return logger == nullptr ? fallback : *logger;
}

Context WithRequestID(const Context& ctx, std::string id) { return ctx.WithValue(kRequestIDKey, std::move(id)); }
Context WithTraceID(const Context& ctx, std::string id) { return ctx.WithValue(kTraceIDKey, std::move(id)); }
std::string RequestIDFrom(const Context& ctx) { return StringValue(ctx, kRequestIDKey); }
std::string TraceIDFrom(const Context& ctx) { return StringValue(ctx, kTraceIDKey); }

}  // namespace korvane::logging
