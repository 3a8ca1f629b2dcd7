// Router: sends each request to the handler registered for its method and
// path, with middleware, inline groups and sub-routers mounted under a prefix.
//
// Patterns are paths whose segments are literal text, a {name} parameter
// (exactly one non-empty segment) or, as the last segment, "*" (the rest of
// the path, possibly empty; path value "*"). When several patterns fit, a
// literal segment wins over a parameter, and a parameter over a tail; a
// branch that has nothing for the request falls back to the next candidate.
// "/a" and "/a/" are different paths.
//
//   httprouter::Router r;
//   r.Use(RequestID);                      // wraps everything r serves
//   r.Get("/health", health);
//   r.Route("/api", [&](httprouter::Router& api) {
//     api.Group([&](httprouter::Router& g) {   // shares /api, adds middleware
//       g.Use(RequireToken);
//       g.Get("/users/{id}", get_user);    // PathValue("id")
//     });
//     api.Mount("/media", std::move(media));  // serves /api/media, /api/media/, /api/media/...
//   });
//
// An unknown path answers 404 "404 page not found"; a known path without the
// request's method answers 405 with one "Allow" header per registered method
// and an empty body. Both can be replaced, and both pass through the router's
// middleware.
//
// Registration happens before serving and is not synchronised; once serving,
// a router is read-only and can serve many requests at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/http/http.h"

namespace korvane::httprouter {

namespace detail {
struct Mux;
}

// One registered route, as Routes lists it.
struct RouteInfo {
  std::string method;   // "GET", "POST", ...; empty for a route of every method
  std::string pattern;  // the whole pattern, mount prefixes included

  friend bool operator==(const RouteInfo&, const RouteInfo&) = default;
};

class Router {
 public:
  Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  ~Router();

  // Adds middleware around everything this router serves (404 and 405 answers
  // included); in a group, around the group's routes. The first added is the
  // outermost. Middleware must be added before the routes: adding it later is
  // a programming error that aborts debug builds.
  void Use(http::Middleware middleware);

  // Registers handler for a method ("GET", "POST", ...) and pattern. An
  // unknown method or a malformed pattern is a programming error and aborts.
  void Handle(std::string_view method, std::string_view pattern, http::Handler handler);
  void Get(std::string_view pattern, http::Handler handler);
  void Post(std::string_view pattern, http::Handler handler);
  void Put(std::string_view pattern, http::Handler handler);
  void Patch(std::string_view pattern, http::Handler handler);
  void Delete(std::string_view pattern, http::Handler handler);
  // Registers handler for every method.
  void HandleAll(std::string_view pattern, http::Handler handler);

  // Runs fn with an inline group: routes registered on it share this router's
  // paths, and middleware added to it wraps only the group's routes.
  void Group(const std::function<void(Router&)>& fn);

  // Runs fn with a new router and mounts it under prefix.
  void Route(std::string_view prefix, const std::function<void(Router&)>& fn);

  // Serves every method at prefix, prefix + "/" and everything below it with
  // handler (a prefix that ends in "/" serves only what is below it). The
  // handler sees the rest of the path, starting with "/", in
  // Request::route_path ("/" for the prefix itself); parameters of the prefix
  // stay in Request::params. Mounting twice at one prefix aborts.
  void Mount(std::string_view prefix, http::Handler handler);
  // Mounts a router; unless it has its own, it uses this router's not-found
  // and method-not-allowed handlers.
  void Mount(std::string_view prefix, Router router);

  // Replace the 404 and 405 answers (the 405 answer finds the "Allow" headers
  // already set).
  void NotFound(http::Handler handler);
  void MethodNotAllowed(http::Handler handler);

  // Routes one request. The route that answers it sets
  // Request::route_pattern to its whole pattern as Routes lists it (a mounted
  // handler's: prefix + "/*"); a request no route answers keeps what it had.
  void ServeHTTP(http::ResponseWriter& w, http::Request& r) const;
  // A handler that serves through this router (it shares the routes).
  http::Handler AsHandler() const;

  // Every route registered on this router, its groups and the routers mounted
  // on it, in registration order. A mounted router's "/" is listed as the
  // mount prefix itself; a mounted handler as prefix + "/*" for every method.
  // For listings and tests, not for serving.
  std::vector<RouteInfo> Routes() const;

 private:
  Router(std::shared_ptr<detail::Mux> mux, std::vector<http::Middleware> group_middleware);
  // `label`: the route pattern requests answered here carry (see
  // Request::route_pattern); empty for none.
  void Register(int method, std::string_view pattern, http::Handler handler, std::string label);
  void MountHandler(std::string_view prefix, http::Handler handler, bool label);

  std::shared_ptr<detail::Mux> mux_;
  // Inline groups only: the group's middleware (its parents' included), applied
  // to each handler as it is registered.
  bool inline_ = false;
  bool has_routes_ = false;
  std::vector<http::Middleware> group_middleware_;
};

}  // namespace korvane::httprouter
