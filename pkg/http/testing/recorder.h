// Test doubles for HTTP handlers: a ResponseWriter that records what a handler
// writes, and a request builder.
//
//   auto req = http::testing::NewRequest("POST", "/api/items?x=1", R"({"name":"a"})");
//   http::testing::ResponseRecorder rec;
//   handler(rec, req);
//   EXPECT_EQ(rec.Code(), 201);
//   EXPECT_EQ(rec.Header().Get("Content-Type"), "application/json; charset=utf-8");
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/http/http.h"

namespace korvane::http::testing {

// A stream that keeps every chunk sent to it. Send, Close and OnClose are
// safe from any thread; the keep-alive option is ignored.
class RecordedStream final : public http::Stream {
 public:
  bool Send(std::shared_ptr<const std::string> chunk) override;
  using http::Stream::Send;
  void Close() override;
  bool Closed() const override;
  void OnClose(std::function<void()> callback) override;
  uint64_t BytesWritten() const override;

  // The chunks sent so far, concatenated.
  std::string Text() const;
  std::vector<std::string> Chunks() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> chunks_;
  bool closed_ = false;
  std::vector<std::function<void()>> on_close_;
};

class ResponseRecorder final : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers_; }
  void WriteHeader(int status) override;
  void Write(std::string_view data) override;
  void Flush() override { flushed_ = true; }
  Result<std::shared_ptr<http::Stream>> StartStream(const http::StreamOptions& options) override;
  // The status set so far, 0 when none.
  int Status() const override { return status_; }

  // The status a client would receive: the one set, or 200.
  int Code() const { return status_ == 0 ? http::status::kOK : status_; }
  const std::string& Body() const { return body_; }
  bool Flushed() const { return flushed_; }
  // The stream the handler started, or null.
  std::shared_ptr<RecordedStream> Stream() const { return stream_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::string body_;
  bool flushed_ = false;
  std::shared_ptr<RecordedStream> stream_;
};

// A request as the server would hand it to a handler: the target split into
// the percent-decoded path and the raw query, the body set, a background
// context and the remote address "192.0.2.1:1234". A target in absolute form
// ("http://host/path") is reduced to its path and query.
http::Request NewRequest(std::string_view method, std::string_view target, std::string body = "");

}  // namespace korvane::http::testing
