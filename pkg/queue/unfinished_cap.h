// UnfinishedJobCap: how many generation jobs one user may have pending or
// running in a queue at once, so that one account cannot fill the queue (and
// the providers' bill) on its own. Both queues apply it when a job is
// enqueued: a job over the cap is refused with ErrTooManyJobs and nothing is
// stored. A job counts against its owner (JobOwner); jobs without owner and
// jobs of types outside `types` (an album's batch of shots, a chat answer)
// neither count nor are refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "pkg/queue/job_types.h"

namespace korvane::queue {

inline constexpr size_t kDefaultMaxUnfinishedPerUser = 16;
// How long a finished job stays readable unless configured otherwise.
inline constexpr std::chrono::hours kDefaultJobRetention{24};

struct UnfinishedJobCap {
  size_t max_per_user = kDefaultMaxUnfinishedPerUser;
  std::vector<std::string> types{std::string(kTypeGenerateImage), std::string(kTypeGenerateVideo),
                                 std::string(kTypeGenerateText)};

  // The user the job counts against; "" when it counts against nobody.
  std::string CountedOwner(const Job& job) const;
};

}  // namespace korvane::queue
