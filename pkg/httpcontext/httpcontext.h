// The request-scoped identifiers that the response envelope reads.
#pragma once

#include <optional>
#include <string>

#include "pkg/context/context.h"

namespace korvane::httpcontext {

// Returns ctx with the request identifier; an empty id leaves ctx unchanged.
Context SetRequestID(const Context& ctx, std::string id);
// Returns ctx with the trace identifier; an empty id leaves ctx unchanged.
Context SetTraceID(const Context& ctx, std::string id);

// The stored identifier, or nullopt when none was set.
std::optional<std::string> GetRequestID(const Context& ctx);
std::optional<std::string> GetTraceID(const Context& ctx);

}  // namespace korvane::httpcontext
