// CORS: the cross-origin filter.
//
// Preflight requests (OPTIONS with "Access-Control-Request-Method") are
// answered here with status 200 and never reach the route. When the origin is
// allowed (with any origin allowed, also when "Origin" is missing) the answer
// carries Allow-Origin and Max-Age, plus Allow-Methods (the requested method)
// when the method is allowed and Allow-Headers (the requested headers) when
// they all are.
// Every other request gets "Vary: Origin"; one with an allowed "Origin" and an
// allowed method also gets Allow-Origin and Expose-Headers, then goes on.
//
// With an allowed origin of "*" the answer's Allow-Origin is "*" and
// credentials are never announced: browsers refuse credentials for a wildcard
// origin, and echoing every origin with credentials would let any site act for
// a signed-in user. Credentials are announced only for origins matched by an
// explicit entry, which is then echoed.
#pragma once

#include <string>
#include <vector>

#include "pkg/http/http.h"

namespace korvane::middleware {

struct CORSConfig {
  // "*" allows any origin; an entry may hold one "*" wildcard
  // ("https://*.example.com"). Letter case is ignored. Empty allows any.
  std::vector<std::string> allowed_origins;
  // Empty means GET, POST and HEAD. OPTIONS is always allowed.
  std::vector<std::string> allowed_methods;
  // "*" allows any request header. Empty means Accept, Content-Type and
  // X-Requested-With. "Origin" is always allowed.
  std::vector<std::string> allowed_headers;
  // Response headers a browser may show to scripts.
  std::vector<std::string> exposed_headers;
  bool allow_credentials = false;
  // Seconds a preflight answer may be cached; 0 sends no Max-Age.
  int max_age = 0;
};

http::Middleware CORS(CORSConfig config);

}  // namespace korvane::middleware
