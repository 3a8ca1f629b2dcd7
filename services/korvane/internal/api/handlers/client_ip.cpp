/*
 * Forwards to the middleware's address lookup, so handlers keep no rule of their own.
 */
#include "services/korvane/internal/api/handlers/client_ip.h"

#include "pkg/middleware/client_address.h"

namespace korvane::api::handlers {

std::string ClientIP(const http::Request& r) { return middleware::ClientAddress(r); }

}  // namespace korvane::api::handlers
