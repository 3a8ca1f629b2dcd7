// Health: the liveness answer under the API prefix.
#pragma once

#include "pkg/http/http.h"
#include "pkg/logging/logger.h"

namespace korvane::api::handlers {

class Health {
 public:
  explicit Health(const logging::Logger& logger) : logger_(logger) {}
  // 200 with {"service": "korvane", "status": "healthy"}.
  void Check(http::ResponseWriter& w, http::Request& r) const;

 private:
  logging::Logger logger_;
};

}  // namespace korvane::api::handlers
