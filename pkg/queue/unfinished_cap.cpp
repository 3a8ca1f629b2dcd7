#include "pkg/queue/unfinished_cap.h"

namespace korvane::queue {

std::string UnfinishedJobCap::CountedOwner(const Job& job) const {
  for (const std::string& type : types) {
    if (job.type == type) return JobOwner(job);
  }
  return std::string();
}

}  // namespace korvane::queue
