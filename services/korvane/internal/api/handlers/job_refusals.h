// The answers to a job that the queue refused for a reason the client may
// hear: 429 past the caller's unfinished jobs; 503 when nothing would run the
// job (no AI provider configured for the in-process handlers, or no live
// worker handles its type). Empty for any other error.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::api::handlers {

Error JobRefusal(const Error& err);

}  // namespace korvane::api::handlers
