/*
 * Passes a handler's answer to the wrapped writer while noting the first status, the body size and
 * any started stream.
 */
#include "pkg/middleware/response_writer.h"

#include <utility>

namespace korvane::middleware {

void ResponseWriter::WriteHeader(int status) {
  if (wrote_header_) return;
  status_ = status;
  wrote_header_ = true;
  wrapped_.WriteHeader(status);
}

void ResponseWriter::Write(std::string_view data) {
  if (!wrote_header_) WriteHeader(http::status::kOK);
  wrapped_.Write(data);
  bytes_written_ += data.size();
}

void ResponseWriter::WriteShared(std::shared_ptr<const std::string> data) {
  if (!wrote_header_) WriteHeader(http::status::kOK);
  // The size is taken before the move, which leaves data null.
  bytes_written_ += data->size();
  wrapped_.WriteShared(std::move(data));
}

Result<std::shared_ptr<http::Stream>> ResponseWriter::StartStream(const http::StreamOptions& options) {
  auto stream = wrapped_.StartStream(options);
  if (stream) stream_ = *stream;
  // A failed start leaves the header unmarked, so a later WriteHeader still goes through.
  if (stream && !wrote_header_) {
    // The stream sent whatever status was set below us, 200 by default.
    const int sent = wrapped_.Status();
    status_ = sent != 0 ? sent : http::status::kOK;
    wrote_header_ = true;
  }
  return stream;
}

}  // namespace korvane::middleware
