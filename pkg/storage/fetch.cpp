/*
 * Downloads through a sink that collects the body and stops the transfer once the outcome is
 * known. The sink reports both a wrong status and a full buffer as kStop, so FetchURL looks at the
 * status first and only then reads kStop as success.
 */
#include "pkg/storage/fetch.h"

#include <algorithm>

#include <fmt/format.h>

#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/request.h"

namespace korvane::storage {

namespace {

// Ends a transfer early; never seen outside this file.
const Error kStop("stop transfer");

class LimitedSink final : public httpclient::ResponseSink {
 public:
  explicit LimitedSink(size_t max_bytes) : max_bytes_(max_bytes) {}

  Error OnResponse(int status, const httpclient::Headers&) override {
    status_ = status;
    if (status != 200) return kStop;
    return Error();
  }

  Error OnBody(std::string_view data) override {
    // Cannot wrap around, since body_ never grows past max_bytes_. With a limit of 9 and a piece
    // of 10 bytes, 9 are kept and the transfer stops.
    size_t room = max_bytes_ - body_.size();
    body_.append(data.substr(0, std::min(room, data.size())));
    return body_.size() == max_bytes_ ? kStop : Error();
  }

  int status() const { return status_; }
  std::string& body() { return body_; }

 private:
  size_t max_bytes_;
  // Stays 0 until a response head arrives, which FetchURL uses to tell a failed connection from a
  // broken body.
  int status_ = 0;
  std::string body_;
};

}  // namespace

Result<std::string> FetchURL(const Context& ctx, const httpclient::TransferOptions& client, std::string_view url,
                             size_t max_bytes) {
  httpclient::Request request{.ctx = ctx, .method = "GET", .url = std::string(url), .headers = {}, .body = {}};
  LimitedSink sink(max_bytes);
  // A zero limit still asks, so that the status is checked.
  Error err = httpclient::Send(request, client, sink);
  // Must come before the kStop test, or a 404 would be returned as an empty body.
  if (sink.status() != 0 && sink.status() != 200) return Fail(errors::Newf("fetch: HTTP {}", sink.status()));
  if (err == kStop) return std::move(sink.body());
  if (err) {
    if (errors::Is(err, httpclient::ErrInvalidRequest)) return Fail(errors::Wrap("create request: {}", err));
    if (sink.status() == 200) return Fail(errors::Wrap("read: {}", err));
    return Fail(errors::Wrap("fetch: {}", err));
  }
  return std::move(sink.body());
}

}  // namespace korvane::storage
