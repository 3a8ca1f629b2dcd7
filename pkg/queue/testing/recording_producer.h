// RecordingProducer: a queue::Producer for tests of code that enqueues jobs.
// It keeps every job it is given (through Enqueue or EnqueueWithOptions, as
// the job it would store) and answers ids "job-1", "job-2", ... in order;
// `refuse`, when set, is asked first and refuses the job with the error it
// returns. Thread-safe once `refuse` is set.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/queue/queue.h"

namespace korvane::queue::testing {

class RecordingProducer final : public Producer {
 public:
  Result<std::string> Enqueue(const Context& ctx, std::string_view type, Payload payload) override {
    return EnqueueWithOptions(ctx, Job{.type = std::string(type), .payload = std::move(payload)});
  }
  Result<std::string> EnqueueWithOptions(const Context&, Job job) override {
    std::lock_guard lock(mu_);
    if (refuse) {
      if (Error err = refuse(job)) return Fail(std::move(err));
    }
    ++accepted_;
    job.id = "job-" + std::to_string(accepted_);
    jobs_.push_back(job);
    return job.id;
  }

  // The jobs accepted so far, in order.
  std::vector<Job> jobs() const {
    std::lock_guard lock(mu_);
    return jobs_;
  }

  // Refuses a job with the error it returns; empty accepts it.
  std::function<Error(const Job&)> refuse;

 private:
  mutable std::mutex mu_;
  size_t accepted_ = 0;
  std::vector<Job> jobs_;
};

}  // namespace korvane::queue::testing
