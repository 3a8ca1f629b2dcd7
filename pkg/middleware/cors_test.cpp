/*
 * Runs requests through the CORS filter in front of a small stand-alone route and checks the
 * headers that come back. Serve builds the filter and the route, and Outcome records both the
 * response and whether the route was reached. Some tests use the wildcard settings of
 * ServerSettings, while one sets up explicit origins to cover echoing, patterns and credentials.
 */
#include "pkg/middleware/cors.h"

#include <string>

#include <gtest/gtest.h>

#include "pkg/http/testing/recorder.h"

namespace korvane::middleware {
namespace {

// The settings the application server installs.
CORSConfig ServerSettings() {
  return CORSConfig{.allowed_origins = {"*"},
                    .allowed_methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"},
                    .allowed_headers = {"*"},
                    .exposed_headers = {"Link"},
                    .allow_credentials = false,
                    .max_age = 300};
}

// Filled in by Serve through a reference; a fresh one is used for each request, so headers and the
// flag do not carry over.
struct Outcome {
  http::testing::ResponseRecorder rec;
  bool reached_route = false;
};

void Serve(const CORSConfig& config, http::Request& req, Outcome& out) {
  http::Handler handler = CORS(config)([&](http::ResponseWriter& w, http::Request&) {
    out.reached_route = true;
    // The route's 204 differs from the filter's own 200, so the status also tells which of them
    // answered.
    w.WriteHeader(204);
  });
  handler(out.rec, req);
}

// The requested method is set in every case because it is what makes an OPTIONS request a
// preflight; an empty origin or header list leaves that header out.
http::Request Preflight(std::string_view path, std::string_view origin, std::string_view method, std::string_view headers) {
  auto req = http::testing::NewRequest("OPTIONS", path);
  if (!origin.empty()) req.headers.Set("Origin", origin);
  req.headers.Set("Access-Control-Request-Method", method);
  if (!headers.empty()) req.headers.Set("Access-Control-Request-Headers", headers);
  return req;
}

TEST(CORS, PreflightOnAnyPathIsAnsweredByTheFilter) {
  // The second path has no route behind it and must get the same answer, since the filter does not
  // look at the path.
  for (std::string_view path : {"/api/korvane/auth/login", "/no/such/route"}) {
    auto req = Preflight(path, "https://app.example.com", "post", "Content-Type, Authorization");
    Outcome out;
    Serve(ServerSettings(), req, out);
    EXPECT_FALSE(out.reached_route);
    EXPECT_EQ(out.rec.Code(), 200);
    EXPECT_EQ(out.rec.Body(), "");
    const http::Headers& h = out.rec.Header();
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), "*");
    // The request asked for "post"; the answer names the method in upper case.
    EXPECT_EQ(h.Get("Access-Control-Allow-Methods"), "POST");
    EXPECT_EQ(h.Get("Access-Control-Allow-Headers"), "Content-Type, Authorization");
    EXPECT_EQ(h.Get("Access-Control-Max-Age"), "300");
    EXPECT_FALSE(h.Has("Access-Control-Allow-Credentials"));
  }
}

// A refused method changes neither the status nor Allow-Origin and Max-Age; it shows only in the
// missing Allow-Methods.
TEST(CORS, PreflightNamesTheMethodOnlyWhenListed) {
  struct Case {
    const char* origin;
    const char* method;
    const char* want_method;
  } cases[] = {
      {"https://app.example.com", "TRACE", ""},
      {"", "PATCH", "PATCH"},  // any origin is allowed, a missing one too
      {"", "TRACE", ""},
  };
  for (const Case& tc : cases) {
    auto req = Preflight("/x", tc.origin, tc.method, "");
    Outcome out;
    Serve(ServerSettings(), req, out);
    EXPECT_FALSE(out.reached_route);
    EXPECT_EQ(out.rec.Code(), 200);
    const http::Headers& h = out.rec.Header();
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), "*") << tc.origin << " " << tc.method;
    EXPECT_EQ(h.Get("Access-Control-Max-Age"), "300");
    EXPECT_EQ(h.Get("Access-Control-Allow-Methods"), tc.want_method);
  }
}

// Requests that are not preflights reach the route in every case; the filter's decision affects
// only the headers.
TEST(CORS, OtherRequestsGoOnWithVaryAndPermissions) {
  struct Case {
    const char* method;
    const char* origin;
    bool allowed;
  } cases[] = {
      {"GET", "https://app.example.com", true},
      {"DELETE", "https://app.example.com", true},
      {"OPTIONS", "https://app.example.com", true},  // no Access-Control-Request-Method: not a preflight
      {"HEAD", "https://app.example.com", false},    // not a listed method
      {"GET", "", false},
  };
  for (const Case& tc : cases) {
    auto req = http::testing::NewRequest(tc.method, "/health");
    if (*tc.origin != '\0') req.headers.Set("Origin", tc.origin);
    Outcome out;
    Serve(ServerSettings(), req, out);
    EXPECT_TRUE(out.reached_route) << tc.method;
    EXPECT_EQ(out.rec.Code(), 204);
    const http::Headers& h = out.rec.Header();
    // The value is exactly "Origin", because the longer list is added to preflight answers only.
    EXPECT_EQ(h.Get("Vary"), "Origin");
    // The HEAD and no-origin rows get no permissions although any origin is allowed: the first
    // fails the method check, the second returns before the origin is matched.
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), tc.allowed ? "*" : "") << tc.method << " " << tc.origin;
    EXPECT_EQ(h.Get("Access-Control-Expose-Headers"), tc.allowed ? "Link" : "");
    EXPECT_FALSE(h.Has("Access-Control-Allow-Credentials"));
  }
}

TEST(CORS, ListedOriginsHeadersAndCredentials) {
  // The origins cover both kinds of entry, an exact one and a pattern. With no "*" entry, a match
  // is always kListed, so the origin is echoed and credentials may follow.
  const CORSConfig config{.allowed_origins = {"https://app.example.com", "https://*.preview.example.com"},
                          .allowed_methods = {"GET", "PUT"},
                          .allowed_headers = {"Content-Type", "X-API-Key"},
                          .exposed_headers = {"Link", "X-Total"},
                          .allow_credentials = true,
                          .max_age = 0};
  struct Case {
    const char* origin;
    const char* headers;
    const char* want_origin;   // "" when refused
    const char* want_headers;  // "" when not named
  } cases[] = {
      {"https://app.example.com", "content-type, x-api-key", "https://app.example.com", "content-type, x-api-key"},
      {"HTTPS://APP.EXAMPLE.COM", "", "HTTPS://APP.EXAMPLE.COM", ""},
      {"https://pr-12.preview.example.com", "Origin", "https://pr-12.preview.example.com", "Origin"},
      {"https://preview.example.com", "", "", ""},
      {"https://evil.example.net", "", "", ""},
      {"", "", "", ""},
      {"https://app.example.com", "X-Other", "https://app.example.com", ""},  // header not allowed
  };
  for (const Case& tc : cases) {
    // PUT is listed, so the rows differ only by origin and headers. "Origin" passes as a requested
    // header without being configured, and "content-type, x-api-key" matches despite its letter
    // case and is echoed as written.
    auto req = Preflight("/x", tc.origin, "PUT", tc.headers);
    Outcome out;
    Serve(config, req, out);
    const http::Headers& h = out.rec.Header();
    EXPECT_EQ(h.Get("Access-Control-Allow-Origin"), tc.want_origin) << tc.origin << " " << tc.headers;
    // Credentials go with the origin: they are announced when it is echoed and absent when it is
    // refused. A header that is not allowed, such as X-Other, does not take them away.
    EXPECT_EQ(h.Get("Access-Control-Allow-Credentials"), *tc.want_origin ? "true" : "");
    EXPECT_EQ(h.Get("Access-Control-Allow-Headers"), tc.want_headers) << tc.origin << " " << tc.headers;
    // A max_age of 0 must leave the header out instead of sending "0".
    EXPECT_FALSE(h.Has("Access-Control-Max-Age"));
  }

  // The same settings on an ordinary GET: the origin is echoed with credentials, and the two
  // exposed headers are joined into one value.
  auto req = http::testing::NewRequest("GET", "/x");
  req.headers.Set("Origin", "https://app.example.com");
  Outcome out;
  Serve(config, req, out);
  EXPECT_EQ(out.rec.Header().Get("Access-Control-Allow-Origin"), "https://app.example.com");
  EXPECT_EQ(out.rec.Header().Get("Access-Control-Expose-Headers"), "Link, X-Total");
  EXPECT_EQ(out.rec.Header().Get("Access-Control-Allow-Credentials"), "true");
}

TEST(CORS, WildcardOriginNeverAnnouncesCredentials) {
  CORSConfig config = ServerSettings();
  // Only this setting differs from ServerSettings, so the test shows that the "*" entry alone
  // keeps credentials from being announced.
  config.allow_credentials = true;
  auto req = Preflight("/x", "https://evil.example.net", "GET", "");
  Outcome out;
  Serve(config, req, out);
  EXPECT_EQ(out.rec.Header().Get("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(out.rec.Header().Has("Access-Control-Allow-Credentials"));
}

}  // namespace
}  // namespace korvane::middleware
