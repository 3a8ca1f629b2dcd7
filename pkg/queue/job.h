// Job: one piece of queued work (a type name and a JSON payload) and where it
// stands. Endpoints and services enqueue jobs and answer at once; the work
// runs later and reports through live events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane::queue {

using Time = std::chrono::system_clock::time_point;

// The job's input: a JSON object whose keys depend on the job type (the
// service keeps the record of each of its types beside their handlers).
using Payload = nlohmann::json;

enum class JobStatus {
  kPending,    // waiting to be taken
  kRunning,    // a worker holds it
  kCompleted,  // finished without error
  kFailed,     // finished with an error
};

// "pending", "running", "completed", "failed".
std::string_view StatusName(JobStatus status);

struct Job {
  std::string id{};  // a random UUID
  std::string type{};
  Payload payload = Payload::object();
  // The user the job acts for, "" for none: what the per-user cap counts and
  // the status endpoint checks. Producers set it at enqueue; the payload keeps
  // naming the user for the handlers and for outside readers.
  std::string user_id{};
  JobStatus status = JobStatus::kPending;
  int priority = 0;  // larger runs first where a queue orders by it
  Time created_at{};
  std::optional<Time> started_at{};
  std::optional<Time> completed_at{};
  int retry_count = 0;
  int max_retries = 0;
  std::string error{};      // the last failure's message
  std::string worker_id{};  // the worker that holds the job, where one does
  // What a completed job produced: the object its completion event carried
  // (see SetJobResult in job_run.h); absent for other jobs and for jobs that
  // produce nothing.
  std::optional<nlohmann::ordered_json> result{};
};

// The record form: "id", "type", "payload", "status", "priority",
// "created_at", "started_at" and "completed_at" (when set), "retry_count",
// "max_retries", "error" and "worker_id" (when not empty), "result" (when
// set). Times are RFC 3339
// in UTC with fractional seconds.
nlohmann::ordered_json ToJSON(const Job& job);

}  // namespace korvane::queue
