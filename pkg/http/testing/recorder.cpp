/*
 * Keeps in memory what a handler writes, so that a test can inspect it, and builds the request to
 * pass in. The recorder collects status and body until StartStream creates a stream that it shares
 * with the caller, so chunks sent later stay readable through the recorder. The stream's mutex
 * guards its chunks, closed flag and callbacks; the recorder itself has no lock.
 */
#include "pkg/http/testing/recorder.h"

#include <utility>

namespace korvane::http::testing {

bool RecordedStream::Send(std::shared_ptr<const std::string> chunk) {
  std::lock_guard lock(mutex_);
  if (closed_ || !chunk) return false;
  chunks_.push_back(*chunk);
  return true;
}

void RecordedStream::Close() {
  // The callbacks are taken out under the lock and run after it is released, so a callback may use
  // the stream without deadlocking. The early return on a second Close keeps each callback to one
  // run.
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    callbacks.swap(on_close_);
  }
  for (auto& callback : callbacks) callback();
}

bool RecordedStream::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void RecordedStream::OnClose(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    // Testing the flag and adding under one lock means a concurrent Close either takes this
    // callback or is seen here, and then the callback runs at once on this thread.
    if (!closed_) {
      on_close_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

uint64_t RecordedStream::BytesWritten() const {
  std::lock_guard lock(mutex_);
  uint64_t bytes = 0;
  for (const std::string& chunk : chunks_) bytes += chunk.size();
  return bytes;
}

std::string RecordedStream::Text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const std::string& chunk : chunks_) text += chunk;
  return text;
}

std::vector<std::string> RecordedStream::Chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

void ResponseRecorder::WriteHeader(int status) {
  // The first status wins; an earlier Write or StartStream has already fixed 200.
  if (status_ == 0) status_ = status;
}

void ResponseRecorder::Write(std::string_view data) {
  if (status_ == 0) status_ = http::status::kOK;
  body_.append(data);
}

Result<std::shared_ptr<http::Stream>> ResponseRecorder::StartStream(const http::StreamOptions&) {
  if (stream_) return Fail(http::ErrStreamNotSupported);
  if (status_ == 0) status_ = http::status::kOK;
  stream_ = std::make_shared<RecordedStream>();
  return std::shared_ptr<http::Stream>(stream_);
}

http::Request NewRequest(std::string_view method, std::string_view target, std::string body) {
  http::Request req;
  req.method = std::string(method);
  req.target = std::string(target);

  std::string_view origin = target;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.starts_with(scheme)) {
      origin.remove_prefix(scheme.size());
      size_t slash = origin.find('/');
      origin = slash == std::string_view::npos ? std::string_view("/") : origin.substr(slash);
    }
  }
  size_t question = origin.find('?');
  std::string_view raw_path = origin.substr(0, question);
  if (question != std::string_view::npos) req.raw_query = std::string(origin.substr(question + 1));
  std::optional<std::string> path = http::UnescapePath(raw_path);
  // A path that cannot be percent-decoded is kept raw.
  req.path = path ? std::move(*path) : std::string(raw_path);
  if (req.path.empty()) req.path.push_back('/');

  req.body = std::move(body);
  req.remote_addr = "192.0.2.1:1234";
  return req;
}

}  // namespace korvane::http::testing
