/*
 * Decides whom a job counts against, whether given counts leave room for one more, and whether a
 * job belongs to a batch; the counting itself is the caller's.
 */
#include "pkg/queue/unfinished_cap.h"

#include <nlohmann/json.hpp>

namespace korvane::queue {

std::string UnfinishedJobCap::CountedOwner(const Job& job) const {
  for (const std::string& type : types) {
    if (job.type == type) return job.user_id;
  }
  return std::string();
}

bool UnfinishedJobCap::Admits(size_t singles, bool batch_unfinished, bool batch) const {
  if (batch) return !batch_unfinished && singles < max_per_user;
  // With a cap of 16, 15 singles and an unfinished batch make 16, so another single is refused.
  return singles + (batch_unfinished ? 1 : 0) < max_per_user;
}

bool InBatch(const Job& job) {
  if (!job.payload.is_object()) return false;
  auto it = job.payload.find(kBatchKey);
  return it != job.payload.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace korvane::queue
