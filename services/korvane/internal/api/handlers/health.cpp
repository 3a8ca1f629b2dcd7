/*
 * Answers with a fixed body and asks no other service, so it shows only that requests are being
 * served.
 */
#include "services/korvane/internal/api/handlers/health.h"

#include <nlohmann/json.hpp>

#include "pkg/httpresponse/writer.h"

namespace korvane::api::handlers {

void Health::Check(http::ResponseWriter& w, http::Request& r) const {
  nlohmann::ordered_json data;
  data["service"] = "korvane";
  data["status"] = "healthy";
  httpresponse::OK(w, r, data);
}

}  // namespace korvane::api::handlers
