// UnfinishedJobCap: how many generation jobs one user may have pending or
// running in a queue at once, so that one account cannot fill the queue (and
// the providers' bill) on its own. Both queues apply it when a job is
// enqueued: a job over the cap is refused with ErrTooManyJobs and nothing is
// stored. A job counts against its owner (Job::user_id); jobs without owner
// and jobs of types outside `types` neither count nor are refused. The
// service names the types it caps (its generation, persona and album jobs,
// not a chat answer); the default caps none.
//
// Batches. The jobs that one request queues together (Producer::EnqueueBatch:
// all shots of an album) count once. A batch is admitted like a single job,
// and only while the owner has no other batch unfinished; its jobs carry the
// payload key "batchId" (the batch's identifier, set by the queue) and
// together take one place of the cap until the last of them has finished:
//
//   single job admitted  iff  unfinished singles + (a batch unfinished ? 1 : 0) < max_per_user
//   batch admitted       iff  no batch unfinished and unfinished singles < max_per_user
//
// Both queues count from what they store (the database queue from the jobs
// table, so the rule holds across instances and workers).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "pkg/queue/job.h"

namespace korvane::queue {

inline constexpr size_t kDefaultMaxUnfinishedPerUser = 16;
// How long a finished job stays readable unless configured otherwise.
inline constexpr std::chrono::hours kDefaultJobRetention{24};

struct UnfinishedJobCap {
  size_t max_per_user = kDefaultMaxUnfinishedPerUser;
  std::vector<std::string> types{};

  // The user the job counts against; "" when it counts against nobody.
  std::string CountedOwner(const Job& job) const;
  // Whether the owner may queue one more single job (batch: a batch), given
  // its unfinished single jobs and whether a batch of it is unfinished.
  bool Admits(size_t singles, bool batch_unfinished, bool batch) const;
};

// The payload key that marks the jobs of one batch.
inline constexpr std::string_view kBatchKey = "batchId";
// Whether the job was queued as part of a batch.
bool InBatch(const Job& job);

}  // namespace korvane::queue
