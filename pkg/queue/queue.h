// The ports of the job queue: what endpoints and services hold to enqueue
// work (Producer), what the status endpoint holds to read it (JobReader), and
// the in-process function that performs one job type (Handler).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/queue/job.h"

namespace korvane::queue {

class Producer {
 public:
  virtual ~Producer() = default;
  // Queues a job of the type with the payload; returns its identifier.
  virtual Result<std::string> Enqueue(const Context& ctx, std::string_view job_type, Payload payload) = 0;
  // Queues a prepared job; returns its identifier.
  virtual Result<std::string> EnqueueWithOptions(const Context& ctx, Job job) = 0;
  // Queues the jobs of one request (an album's shots) together, as one batch
  // of the unfinished-jobs cap (see unfinished_cap.h): all of them or, with
  // an error, none. Returns their identifiers in order. The default queues
  // them one by one, without the batch rule; the real queues override it.
  virtual Result<std::vector<std::string>> EnqueueBatch(const Context& ctx, std::vector<Job> jobs);
  // The refusal an enqueue of the job would meet now (ErrTooManyJobs past
  // the unfinished-jobs cap, ErrNoHandler or ErrNoWorker when nothing would
  // run it), for a caller that must know before it records anything; the
  // enqueue still decides. The default admits every job.
  virtual Error CheckRoom(const Context& ctx, const Job& job);
};

class JobReader {
 public:
  virtual ~JobReader() = default;
  // The job as it stands now; ErrJobNotFound for an unknown identifier.
  virtual Result<Job> GetJob(const Context& ctx, std::string_view id) const = 0;
};

// Performs one job. The context ends when the service shuts down; an empty
// error means success.
using Handler = std::function<Error(const Context& ctx, const Job& job)>;

// Handlers by job type.
using HandlerMap = std::map<std::string, Handler, std::less<>>;

}  // namespace korvane::queue
