// AckBatcher: a worker's completions written together. An Ack waits while
// the batch before it is being written; everything that arrived meanwhile
// (up to kMaxAckBatch) then goes out as one statement (DBQueue::AckAll), and
// each caller gets its own answer, as DBQueue::Ack would give it. A lone
// completion is written at once: batching adds no wait, it only fills the
// time a statement takes anyway. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/queue/db_queue.h"

namespace korvane::queue {

inline constexpr size_t kMaxAckBatch = 64;

class AckBatcher {
 public:
  AckBatcher(std::shared_ptr<DBQueue> queue, std::string worker_id);
  // Stop().
  ~AckBatcher();
  AckBatcher(const AckBatcher&) = delete;
  AckBatcher& operator=(const AckBatcher&) = delete;

  // DBQueue::Ack for this worker, written with the completions around it.
  Error Ack(std::string_view id, const std::optional<nlohmann::ordered_json>& result);
  // Answers what is still waiting and ends the writing thread. Later Acks are
  // written one by one.
  void Stop();

 private:
  struct Waiting;
  void Loop();

  std::shared_ptr<DBQueue> queue_;
  const std::string worker_id_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::vector<std::shared_ptr<Waiting>> waiting_;  // guarded by mu_
  bool stopping_ = false;                          // guarded by mu_
  std::thread writer_;
};

}  // namespace korvane::queue
