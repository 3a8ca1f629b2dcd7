// Sinks: where log records go. Standard output and standard error are declared
// in logger.h; this header adds files, plain descriptors and an in-memory sink
// for tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace korvane::logging {

// Writes each record with one write(2) call (retried for interrupted and
// partial writes) and no lock, so records from different threads never
// interleave inside a line on pipes and O_APPEND files.
class FdSink : public Sink {
 public:
  // With `owned`, the descriptor is closed with the sink.
  FdSink(int fd, bool owned);
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  void Write(std::string_view record) override;
  void Flush() override;

 private:
  int fd_;
  bool owned_;
};

// Opens (creating when missing, mode 0644) a file for appending.
Result<std::shared_ptr<Sink>> OpenFileSink(const std::string& path);

// Keeps every record in memory; for tests.
class MemorySink : public Sink {
 public:
  void Write(std::string_view record) override;

  // The records so far, each without its trailing line break.
  std::vector<std::string> Lines() const;
  // Everything written so far.
  std::string Text() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace korvane::logging
