// ResponseWriter: wraps the writer of one request and records what the handler
// answered (status and body bytes) for the request log.
//
// Only the first status counts: later WriteHeader calls are dropped, not
// forwarded. Writing a body without a status sets 200 first. Header access,
// Flush and StartStream are forwarded, so event streams work through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "pkg/http/http.h"

namespace korvane::middleware {

class ResponseWriter final : public http::ResponseWriter {
 public:
  explicit ResponseWriter(http::ResponseWriter& wrapped) : wrapped_(wrapped) {}
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  http::Headers& Header() override { return wrapped_.Header(); }
  void WriteHeader(int status) override;
  void Write(std::string_view data) override;
  void WriteShared(std::shared_ptr<const std::string> data) override;
  void Flush() override { wrapped_.Flush(); }
  Result<std::shared_ptr<http::Stream>> StartStream(const http::StreamOptions& options) override;
  int Status() const override { return wrote_header_ ? status_ : wrapped_.Status(); }

  // The status the handler set; 200 when it set none.
  int recorded_status() const { return status_; }
  bool wrote_header() const { return wrote_header_; }
  // Body bytes written through Write and WriteShared (stream chunks are not counted).
  uint64_t bytes_written() const { return bytes_written_; }
  // The stream the handler started, or null.
  const std::shared_ptr<http::Stream>& stream() const { return stream_; }

 private:
  http::ResponseWriter& wrapped_;
  std::shared_ptr<http::Stream> stream_;
  int status_ = http::status::kOK;
  bool wrote_header_ = false;
  uint64_t bytes_written_ = 0;
};

}  // namespace korvane::middleware
