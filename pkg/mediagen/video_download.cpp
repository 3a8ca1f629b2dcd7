/*
 * Fetches a video in one bounded GET and sorts failures into oversized bodies, transport errors
 * and unexpected statuses.
 */
#include "pkg/mediagen/video_download.h"

#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/transport.h"

namespace korvane::mediagen {

Result<std::string> DownloadVideo(const Context& ctx, const std::string& url, const DownloadOptions& options) {
  // Fetch gets one byte less because max_bytes itself is already too large: 524288000 allows
  // 524287999. Zero is passed as it is, since subtracting would wrap around.
  const size_t limit = options.max_bytes;
  Result<httpclient::Response> answer = httpclient::Fetch(httpclient::Request{.ctx = ctx, .method = "GET", .url = url},
                                                          {.timeout = options.timeout, .guard = options.guard},
                                                          limit > 0 ? limit - 1 : 0);
  if (!answer) {
    if (errors::Is(answer.error(), httpclient::ErrResponseTooLarge)) {
      return Fail(errors::Newf("video exceeds {}MB limit", limit >> 20));
    }
    return Fail(errors::Wrap("fetch video: {}", answer.error()));
  }
  if (answer->status != 200) return Fail(errors::Newf("unexpected status {}", answer->status));
  return std::move(answer->body);
}

}  // namespace korvane::mediagen
