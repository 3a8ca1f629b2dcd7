// Errors of the job queues that callers test for with errors::Is.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::queue {

// "job not found": no job has the identifier.
extern const Error ErrJobNotFound;
// Matched by the refusal of a job type that has no handler; its text names
// the type: no handler registered for job type "generate_image".
extern const Error ErrNoHandler;
// Matched by the refusal of a job type that no live worker handles while
// workers are registered (see worker_registry.h); its text names the type:
// no worker can run generate_image jobs.
extern const Error ErrNoWorker;
// "job queue is stopped": the queue has shut down and takes no more jobs.
extern const Error ErrQueueStopped;
// "no job available": Dequeue of the database queue found no pending job.
extern const Error ErrNoJob;
// "too many jobs in progress": the job's user already has the most
// unfinished (pending or running) jobs a queue allows.
extern const Error ErrTooManyJobs;

// True for the refusals a caller passes on to its client rather than treat
// as a fault: ErrTooManyJobs, ErrNoHandler and ErrNoWorker.
bool IsRefusal(const Error& err);

}  // namespace korvane::queue
