// AsyncSink: hands records to a writer thread that passes them on to another
// sink in batches (many records per Write, so one write(2) for many lines).
// Request threads only copy the record under a short lock and never wait for
// the destination while there is room; when `max_buffered` bytes are waiting,
// Write waits for room instead of dropping records.
//
// Records still buffered when the process dies abruptly are lost, so this is
// an opt-in for high request rates; call Flush (or destroy the sink) before a
// normal exit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/logging/logger.h"

namespace korvane::logging {

class AsyncSink final : public Sink {
 public:
  explicit AsyncSink(std::shared_ptr<Sink> target, size_t max_buffered = size_t{1} << 20);
  // Writes what is still buffered, then stops the writer thread.
  ~AsyncSink() override;
  AsyncSink(const AsyncSink&) = delete;
  AsyncSink& operator=(const AsyncSink&) = delete;

  void Write(std::string_view record) override;
  // Waits until every record written so far has been passed on, then flushes
  // the target.
  void Flush() override;

 private:
  void Run();

  const std::shared_ptr<Sink> target_;
  const size_t max_buffered_;

  std::mutex mu_;
  std::condition_variable has_records_;
  std::condition_variable has_room_;
  std::condition_variable passed_on_;
  std::string pending_;     // records not yet taken by the writer thread
  uint64_t accepted_ = 0;   // records accepted by Write
  uint64_t delivered_ = 0;  // records passed on to the target
  bool stopping_ = false;
  std::thread writer_;  // last: starts after everything it uses exists
};

}  // namespace korvane::logging
