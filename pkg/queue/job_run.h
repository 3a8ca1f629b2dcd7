// JobRun: what passes between a job's runner (MemoryQueue, Consumer) and its
// handler besides the handler's error.
//
// The runner hands the handler a context made by WithJobRun. Through it:
//
//   - the handler leaves its result: SetJobResult(ctx, object) with the
//     object its completion event carries. The runner records it with the
//     completion, in the same write (the job's `result`).
//   - the handler learns, in its failure path, what its failure means
//     (FailureOf):
//       kFinal      the job ends "failed" with this error: send the failure
//                   event, write failed records, log the error.
//       kRetried    attempts are left and the job runs again after a back-off:
//                   no failure event, no failed record, a warning at most.
//       kAbandoned  the run was cancelled (released at shutdown, lost to
//                   another worker after a pause, the process stops): not a
//                   failure at all; the job's outcome is decided by the run
//                   that has it now. Report nothing, log no error.
//
// A handler called with a context that carries no run (a test calling it
// directly) gets kFinal for live contexts and its results go nowhere.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/job.h"

namespace korvane::queue {

// One run of a job: whether it is the job's last attempt, and the slot for
// the handler's result. Thread-safe.
class JobRun {
 public:
  // `last_attempt`: a failure of this run fails the job for good (the
  // in-memory queue never retries; the worker's runs count attempts).
  // `still_held`, when given, asks whether the run still holds its job (a
  // worker's claim may have been taken back while it paused); FailureOf calls
  // it before it calls a failure a failure.
  explicit JobRun(bool last_attempt, std::function<bool()> still_held = {})
      : last_attempt_(last_attempt), still_held_(std::move(still_held)) {}

  bool last_attempt() const { return last_attempt_; }
  bool StillHeld() const { return !still_held_ || still_held_(); }
  void SetResult(nlohmann::ordered_json result) {
    std::lock_guard lock(mu_);
    result_ = std::move(result);
  }
  std::optional<nlohmann::ordered_json> TakeResult() {
    std::lock_guard lock(mu_);
    return std::exchange(result_, std::nullopt);
  }

 private:
  const bool last_attempt_;
  const std::function<bool()> still_held_;
  std::mutex mu_;
  std::optional<nlohmann::ordered_json> result_;
};

// `ctx` carrying `run`.
Context WithJobRun(const Context& ctx, std::shared_ptr<JobRun> run);

// Leaves the completed job's result in the run `ctx` carries (no-op without one).
void SetJobResult(const Context& ctx, nlohmann::ordered_json result);

enum class Failure { kFinal, kRetried, kAbandoned };

// What a failure of the run `ctx` carries means (see the header comment):
// kAbandoned once `ctx` is done or the run no longer holds its job; else
// kRetried when the run is not the job's last attempt; else (also without a
// run) kFinal. May take a round trip to the database (the holding check).
Failure FailureOf(const Context& ctx);

// For a handler's failure path: true when the failure is to be reported
// (kFinal). Otherwise logs why it is not, with `err` and `job_id` ("<what>,
// will retry" at warning level for kRetried; "<what>: run abandoned" at info
// level for kAbandoned), and returns false.
bool ShouldReportFailure(const Context& ctx, const logging::Logger& logger, std::string_view what, const Error& err,
                         std::string_view job_id);

}  // namespace korvane::queue
