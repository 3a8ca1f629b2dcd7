// The handler of every job type, built once from the dependencies record,
// for both places that run jobs: the in-memory queue of standalone mode and
// the worker process of database mode. A type is left out when a manager or
// a repository it needs is missing.
#pragma once

#include "pkg/queue/queue.h"
#include "services/korvane/internal/jobs/dependencies.h"

namespace korvane::jobs {

queue::HandlerMap Handlers(const Dependencies& deps);

}  // namespace korvane::jobs
