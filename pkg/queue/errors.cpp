/*
 * Defines the queue errors and picks out the refusals.
 */
#include "pkg/queue/errors.h"

namespace korvane::queue {

const Error ErrJobNotFound("job not found");
const Error ErrNoHandler("no handler registered for job type");
const Error ErrNoWorker("no worker can run the job type");
const Error ErrQueueStopped("job queue is stopped");
const Error ErrNoJob("no job available");
const Error ErrTooManyJobs("too many jobs in progress");

// errors::Is compares by match, not by text, so a refusal whose message names the job type still
// counts.
bool IsRefusal(const Error& err) {
  return errors::Is(err, ErrTooManyJobs) || errors::Is(err, ErrNoHandler) || errors::Is(err, ErrNoWorker);
}

}  // namespace korvane::queue
