// Reads server-sent events from an open stream, one "data: " record at a
// time; keep-alive comments are skipped.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/http/testing/client.h"

namespace korvane::e2e {

class EventReader {
 public:
  explicit EventReader(http::testing::Connection& stream) : stream_(stream) {}

  Result<nlohmann::json> Next() {
    for (;;) {
      size_t end = buffer_.find("\n\n");
      if (end != std::string::npos) {
        std::string record = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        if (!record.starts_with("data: ")) continue;
        return nlohmann::json::parse(record.substr(6));
      }
      Result<std::string> chunk = stream_.ReadChunk();
      if (!chunk) return Fail(chunk.error());
      buffer_ += *chunk;
    }
  }

 private:
  http::testing::Connection& stream_;
  std::string buffer_;
};

}  // namespace korvane::e2e
