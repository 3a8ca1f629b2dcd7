/*
 * Turns a job into its JSON record, with keys in the order they are assigned and unset optional
 * fields left out rather than written as null.
 */
#include "pkg/queue/job.h"

#include "pkg/timefmt/timefmt.h"

namespace korvane::queue {

std::string_view StatusName(JobStatus status) {
  switch (status) {
    case JobStatus::kPending:
      return "pending";
    case JobStatus::kRunning:
      return "running";
    case JobStatus::kCompleted:
      return "completed";
    case JobStatus::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enum; without a default case, compilers can warn about a
  // status that has no name.
  return "pending";
}

// user_id gets no key of its own, so a reader finds the user only through the payload.
nlohmann::ordered_json ToJSON(const Job& job) {
  nlohmann::ordered_json out;
  out["id"] = job.id;
  out["type"] = job.type;
  out["payload"] = job.payload;
  out["status"] = StatusName(job.status);
  out["priority"] = job.priority;
  out["created_at"] = timefmt::RFC3339Nano(job.created_at);
  if (job.started_at) out["started_at"] = timefmt::RFC3339Nano(*job.started_at);
  if (job.completed_at) out["completed_at"] = timefmt::RFC3339Nano(*job.completed_at);
  out["retry_count"] = job.retry_count;
  out["max_retries"] = job.max_retries;
  if (!job.error.empty()) out["error"] = job.error;
  if (!job.worker_id.empty()) out["worker_id"] = job.worker_id;
  if (job.result) out["result"] = *job.result;
  return out;
}

}  // namespace korvane::queue
