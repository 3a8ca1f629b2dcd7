#include "pkg/logging/sinks.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::logging {

FdSink::FdSink(int fd, bool owned) : fd_(fd), owned_(owned) {}

FdSink::~FdSink() {
  if (owned_) ::close(fd_);
}

void FdSink::Write(std::string_view record) {
  const char* data = record.data();
  size_t left = record.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing log destination
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

// Each record is handed to the kernel by Write itself; nothing is held back.
void FdSink::Flush() {}

Result<std::shared_ptr<Sink>> OpenFileSink(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(errors::Newf("open log file {}: {}", path, std::strerror(errno)));
  return std::make_shared<FdSink>(fd, true);
}

// The standard stream sinks are never destroyed, so loggers held by other
// objects with static lifetime stay usable while the process exits.
std::shared_ptr<Sink> StdoutSink() {
  static const auto* sink = new std::shared_ptr<Sink>(std::make_shared<FdSink>(STDOUT_FILENO, false));
  return *sink;
}

std::shared_ptr<Sink> StderrSink() {
  static const auto* sink = new std::shared_ptr<Sink>(std::make_shared<FdSink>(STDERR_FILENO, false));
  return *sink;
}

void MemorySink::Write(std::string_view record) {
  std::lock_guard lock(mu_);
  text_.append(record);
}

std::vector<std::string> MemorySink::Lines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text_.size()) {
    size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    lines.emplace_back(text_, start, end - start);
    start = end + 1;
  }
  return lines;
}

std::string MemorySink::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void MemorySink::Clear() {
  std::lock_guard lock(mu_);
  text_.clear();
}

}  // namespace korvane::logging
