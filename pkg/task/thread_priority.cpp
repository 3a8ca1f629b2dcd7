#include "pkg/task/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace korvane::task {

void PreferShortSlices() {
  // The kernel's struct sched_attr (first version); the C library has no
  // declaration of it that agrees with <sched.h>.
  struct {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
  } attr{};
  attr.size = sizeof(attr);
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  attr.sched_runtime = 100'000;  // nanoseconds, the shortest slice allowed
  (void)syscall(SYS_sched_setattr, 0, &attr, 0);
}

void LowerThreadPriority(int nice) {
  const id_t self = static_cast<id_t>(gettid());
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, self);
  if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(current + nice, 19));
}

}  // namespace korvane::task
