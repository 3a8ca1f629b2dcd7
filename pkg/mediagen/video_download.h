// Fetches a generated video by its URL into memory, bounded in time and size.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/httpclient/outbound_guard.h"

namespace korvane::mediagen {

struct DownloadOptions {
  std::chrono::milliseconds timeout{60'000};       // the whole download
  size_t max_bytes = size_t{500} << 20;            // a video must be smaller than this
  // The URL comes from the provider's answer: with a guard the download
  // connects only where it allows (see httpclient/outbound_guard.h).
  std::shared_ptr<const httpclient::OutboundGuard> guard{};
};

// GETs the URL. Errors: "unexpected status N" for any status but 200,
// "video exceeds 500MB limit" for a body of max_bytes or more, "fetch video:
// ..." for transport failures (the Context's error when it ended first).
Result<std::string> DownloadVideo(const Context& ctx, const std::string& url, const DownloadOptions& options = {});

}  // namespace korvane::mediagen
