/*
 * Passes a job run through a Context under one private key, so a handler can leave its result and
 * ask what its failure means. FailureOf weighs cancellation, the run's hold on its job and its
 * last-attempt flag; ShouldReportFailure turns that answer into a yes or no and logs the cases not
 * to be reported.
 */
#include "pkg/queue/job_run.h"

#include <fmt/format.h>

namespace korvane::queue {

namespace {

const ContextKey<std::shared_ptr<JobRun>> kJobRunKey{"job_run"};

}  // namespace

Context WithJobRun(const Context& ctx, std::shared_ptr<JobRun> run) { return ctx.WithValue(kJobRunKey, std::move(run)); }

void SetJobResult(const Context& ctx, nlohmann::ordered_json result) {
  if (const std::shared_ptr<JobRun>* run = ctx.Value(kJobRunKey); run != nullptr && *run) {
    (*run)->SetResult(std::move(result));
  }
}

Failure FailureOf(const Context& ctx) {
  if (ctx.Done()) return Failure::kAbandoned;
  const std::shared_ptr<JobRun>* run = ctx.Value(kJobRunKey);
  if (run == nullptr || !*run) return Failure::kFinal;
  // StillHeld may take a while, so the context is read again afterwards to catch a cancellation
  // that came during the check.
  if (!(*run)->StillHeld() || ctx.Done()) return Failure::kAbandoned;
  return (*run)->last_attempt() ? Failure::kFinal : Failure::kRetried;
}

bool ShouldReportFailure(const Context& ctx, const logging::Logger& logger, std::string_view what, const Error& err,
                         std::string_view job_id) {
  switch (FailureOf(ctx)) {
    case Failure::kFinal:
      return true;
    case Failure::kRetried:
      logger.Warn(fmt::format("{}, will retry", what), {{"error", err}, {"job_id", job_id}});
      return false;
    case Failure::kAbandoned:
      logger.Info(fmt::format("{}: run abandoned", what), {{"error", err}, {"job_id", job_id}});
      return false;
  }
  return true;
}

}  // namespace korvane::queue
