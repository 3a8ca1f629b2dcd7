// ConnectionWriter: the ResponseWriter a connection hands to its handler.
// It keeps the answer (status, header, body) for the connection to write, or
// opens the stream the connection serves afterwards.
//
// Internal to pkg/http.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/http/http.h"
#include "pkg/http/internal/stream_channel.h"

namespace korvane::http::internal {

// Per-connection buffers that grew beyond this are released after a request.
constexpr size_t kRetainedCapacity = 64 * 1024;

template <class String>
void ReleaseIfLarge(String& s) {
  if (s.capacity() > kRetainedCapacity) String().swap(s);
}

// The ResponseWriter handed to handlers. Only the thread running the handler
// touches it while the handler runs; the connection reads it afterwards.
class ConnectionWriter final : public ResponseWriter {
 public:
  void SetPoke(std::function<void()> poke) { poke_ = std::move(poke); }

  void Reset() {
    headers_.Clear();
    status_ = 0;
    body_.clear();
    shared_body_.reset();
    stream_.reset();
  }

  void ReleaseMemory() {
    headers_ = Headers();
    std::string().swap(body_);
    shared_body_.reset();
  }

  void TrimBody() {
    ReleaseIfLarge(body_);
    shared_body_.reset();
  }

  // Replaces whatever the handler wrote with a plain 500.
  void Fail() {
    headers_.Clear();
    headers_.Set("Content-Type", "text/plain; charset=utf-8");
    status_ = status::kInternalServerError;
    shared_body_.reset();
    body_ = "500 Internal Server Error";
  }

  Headers& Header() override { return headers_; }

  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = (status >= 100 && status <= 999) ? status : status::kInternalServerError;
  }

  void Write(std::string_view data) override {
    if (status_ == 0) status_ = status::kOK;
    if (stream_) {
      if (!data.empty()) stream_->Send(std::string(data));
      return;
    }
    CopySharedBody();
    body_.append(data);
  }

  void WriteShared(std::shared_ptr<const std::string> data) override {
    if (status_ == 0) status_ = status::kOK;
    if (stream_) {
      if (!data->empty()) stream_->Send(std::move(data));
      return;
    }
    // The common case is a single write: keep the caller's bytes as the body.
    if (body_.empty() && !shared_body_) {
      shared_body_ = std::move(data);
      return;
    }
    CopySharedBody();
    body_.append(*data);
  }

  Result<std::shared_ptr<Stream>> StartStream(const StreamOptions& options) override {
    if (!stream_) {
      if (status_ == 0) status_ = status::kOK;
      stream_ = std::make_shared<StreamChannel>(options.max_queued, poke_);
      stream_options_ = options;
      // Anything written before the stream started goes out first.
      CopySharedBody();
      if (!body_.empty()) stream_->Send(std::exchange(body_, std::string()));
    }
    return std::shared_ptr<Stream>(stream_);
  }

  int Status() const override { return status_; }

  const Headers& headers() const { return headers_; }
  std::string_view body() const { return shared_body_ ? std::string_view(*shared_body_) : std::string_view(body_); }
  const std::shared_ptr<StreamChannel>& stream() const { return stream_; }
  const StreamOptions& stream_options() const { return stream_options_; }

 private:
  Headers headers_;
  int status_ = 0;
  // A shared body written with WriteShared is kept by reference until
  // another write needs a buffer of our own.
  void CopySharedBody() {
    if (!shared_body_) return;
    body_.assign(*shared_body_);
    shared_body_.reset();
  }

  std::string body_;
  std::shared_ptr<const std::string> shared_body_;
  std::shared_ptr<StreamChannel> stream_;
  StreamOptions stream_options_;
  std::function<void()> poke_;
};

}  // namespace korvane::http::internal
