/*
 * Gives Producer fallback behaviour built on the virtual EnqueueWithOptions: a batch becomes one
 * call per job, the first error ends it, and ids keep the order of the jobs.
 */
#include "pkg/queue/queue.h"

#include <utility>

namespace korvane::queue {

Result<std::vector<std::string>> Producer::EnqueueBatch(const Context& ctx, std::vector<Job> jobs) {
  std::vector<std::string> ids;
  ids.reserve(jobs.size());
  for (Job& job : jobs) {
    Result<std::string> id = EnqueueWithOptions(ctx, std::move(job));
    if (!id) return Fail(id.error());
    ids.push_back(std::move(*id));
  }
  return ids;
}

Error Producer::CheckRoom(const Context&, const Job&) { return Error(); }

}  // namespace korvane::queue
