/*
 * Matches requests to handlers by method and path, with middleware, inline groups and routers
 * mounted on one another. Registration fills a Mux, which a router shares with its groups; serving
 * runs the Mux's middleware chain, which ends in Dispatch, where the tree lookup picks a route or
 * a fallback. A mounted router keeps its own Mux and is reached through wildcard routes that leave
 * the remaining path in r.route_path. Middleware belongs before routes, and since nothing here
 * locks, registration has to be finished before requests are served from several threads.
 */
#include "pkg/httprouter/router.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pkg/http/plain_text.h"
#include "pkg/httprouter/tree.h"

namespace korvane::httprouter {
namespace detail {
namespace {

// Ends the process on a registration mistake, so callers need no error path after it. The explicit
// flush matters because abort() need not flush streams.
[[noreturn]] void Fatal(std::string_view what) {
  fmt::print(stderr, "router: {}\n", what);
  std::fflush(stderr);
  std::abort();
}

// Aborts only in builds without NDEBUG; otherwise Use carries on. Late router middleware then
// still wraps earlier routes, because the chain surrounds Dispatch, whereas late group middleware
// reaches only routes registered after it.
void MisplacedUse() {
#ifndef NDEBUG
  Fatal("middleware must be added before the routes it should wrap");
#endif
}

void DefaultNotFound(http::ResponseWriter& w, http::Request&) {
  http::WritePlainText(w, http::status::kNotFound, "404 page not found");
}

void DefaultMethodNotAllowed(http::ResponseWriter& w, http::Request&) {
  w.WriteHeader(http::status::kMethodNotAllowed);
}

// Sets a path parameter; a name matched again (a sub-router reusing a name of
// its mount prefix) takes the newer value.
void SetParam(std::vector<std::pair<std::string, std::string>>& params, std::string_view name,
              std::string_view value) {
  for (auto& [key, existing] : params) {
    if (key == name) {
      existing.assign(value);
      return;
    }
  }
  params.emplace_back(std::string(name), std::string(value));
}

}  // namespace

// The state of a router shared by the router and its inline groups.
struct Mux {
  Tree tree;
  std::vector<http::Middleware> middleware;
  // The middleware around Dispatch.
  http::Handler chain;
  bool has_routes = false;
  // Stored without a trailing slash, so "/api" and "/api/" count as the same mount.
  std::vector<std::string> mount_prefixes;

  // Null means that no handler was set here; the inherited one, and then the built-in default,
  // takes over.
  std::shared_ptr<const http::Handler> not_found;
  std::shared_ptr<const http::Handler> method_not_allowed;
  // Taken from the router this one is mounted on, when it has none of its own.
  std::shared_ptr<const http::Handler> inherited_not_found;
  std::shared_ptr<const http::Handler> inherited_method_not_allowed;
  // Kept so that later fallbacks and mount prefixes can be passed down the whole subtree.
  std::vector<std::shared_ptr<Mux>> mounted;
  // The routes registered here with a pattern label, for PrefixLabels.
  std::vector<std::shared_ptr<Route>> labelled;
  // What Routes lists: the registrations made through the public calls, in
  // order; an entry with `sub` is a router mounted at `pattern`.
  struct Listed {
    RouteInfo route;
    std::shared_ptr<const Mux> sub;
  };
  std::vector<Listed> listed;

  // Walks mounted routers depth first at the place where they were mounted. With a router at
  // "/api", its "/" is listed as "/api" and its "/users" as "/api/users"; without a prefix, "/"
  // stays "/".
  void AppendRoutes(const std::string& prefix, std::vector<RouteInfo>& out) const {
    for (const Listed& entry : listed) {
      if (entry.sub) {
        entry.sub->AppendRoutes(prefix + entry.route.pattern, out);
        continue;
      }
      std::string pattern = entry.route.pattern == "/" && !prefix.empty() ? prefix : prefix + entry.route.pattern;
      out.push_back({entry.route.method, std::move(pattern)});
    }
  }

  Mux() { RebuildChain(); }

  void RebuildChain() {
    // The handler captures this, so a Mux must stay at one address. It is created through
    // make_shared and passed around by pointer; a copy would still dispatch into the original.
    chain = http::Chain(middleware, [this](http::ResponseWriter& w, http::Request& r) { Dispatch(w, r); });
  }

  const std::shared_ptr<const http::Handler>& EffectiveNotFound() const {
    return not_found ? not_found : inherited_not_found;
  }
  const std::shared_ptr<const http::Handler>& EffectiveMethodNotAllowed() const {
    return method_not_allowed ? method_not_allowed : inherited_method_not_allowed;
  }

  // Puts the prefix this router is mounted at in front of the labels of its
  // routes and of the routers mounted on it, as Routes lists them ("/"
  // becomes the prefix itself).
  void PrefixLabels(const std::string& prefix) {
    // Labels are changed in place, and each level adds its own prefix. "/users" in a router
    // mounted at "/v1" becomes "/v1/users", then "/api/v1/users" once the outer router is mounted
    // at "/api".
    for (const auto& route : labelled) route->pattern = route->pattern == "/" ? prefix : prefix + route->pattern;
    for (const auto& sub : mounted) sub->PrefixLabels(prefix);
  }

  // Passes this router's fallbacks down to the routers mounted on it.
  void PropagateFallbacks() {
    for (const auto& sub : mounted) {
      // The effective handler is passed on, so a router with a fallback of its own hands that one
      // down instead of its parent's.
      sub->inherited_not_found = EffectiveNotFound();
      sub->inherited_method_not_allowed = EffectiveMethodNotAllowed();
      sub->PropagateFallbacks();
    }
  }

  void Dispatch(http::ResponseWriter& w, http::Request& r) const {
    // route_path is what a mount left over for this router; when it is empty, no mount has
    // shortened the path and the full one applies.
    std::string_view path = r.route_path.empty() ? std::string_view(r.path) : std::string_view(r.route_path);
    if (path.empty()) path = "/";
    int method = MethodIndex(r.method);

    Match match;
    if (method >= 0 && tree.Find(method, path, match)) {
      const Route& route = *match.route;
      // Routes that lead into a mounted router carry no label, which leaves route_pattern to the
      // route that answers inside it.
      if (!route.pattern.empty()) r.route_pattern = route.pattern;
      // Names and values run in parallel: the i-th captured value belongs to the i-th name in the
      // pattern.
      for (size_t i = 0; i < match.value_count; ++i) SetParam(r.params, route.param_names[i], match.values[i]);
      route.handler(w, r);
      return;
    }
    // An unknown method skips the lookup, so it is answered as not allowed whatever the path is.
    if (method < 0 || match.method_not_allowed) {
      // Add instead of Set, since each allowed method is a separate value. This comes before the
      // handler runs, while headers can still change.
      for (size_t i = 0; i < match.allowed_count; ++i) w.Header().Add("Allow", MethodName(match.allowed[i]));
      if (const auto& handler = EffectiveMethodNotAllowed()) {
        (*handler)(w, r);
      } else {
        DefaultMethodNotAllowed(w, r);
      }
      return;
    }
    if (const auto& handler = EffectiveNotFound()) {
      (*handler)(w, r);
    } else {
      DefaultNotFound(w, r);
    }
  }
};

}  // namespace detail

Router::Router() : mux_(std::make_shared<detail::Mux>()) {}
Router::Router(std::shared_ptr<detail::Mux> mux, std::vector<http::Middleware> group_middleware)
    : mux_(std::move(mux)), inline_(true), group_middleware_(std::move(group_middleware)) {}
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;
Router::~Router() = default;

// A group only collects middleware, to be applied when a route is registered. A router rebuilds
// the chain around Dispatch, so its middleware also runs for requests that match no route.
void Router::Use(http::Middleware middleware) {
  if (inline_) {
    if (has_routes_) detail::MisplacedUse();
    group_middleware_.push_back(std::move(middleware));
    return;
  }
  if (mux_->has_routes) detail::MisplacedUse();
  mux_->middleware.push_back(std::move(middleware));
  mux_->RebuildChain();
}

// A method of -1 registers the pattern for all methods. Group middleware is wrapped around the
// handler now, so the finished route does not depend on the group object, which is gone once Group
// returns.
void Router::Register(int method, std::string_view pattern, http::Handler handler, std::string label) {
  if (inline_ && !group_middleware_.empty()) handler = http::Chain(group_middleware_, std::move(handler));
  auto route = std::make_shared<detail::Route>();
  route->handler = std::move(handler);
  route->pattern = std::move(label);
  // Insert reports success with an empty string; any other text is the reason for refusal.
  if (std::string problem = mux_->tree.Insert(method, pattern, route); !problem.empty()) {
    detail::Fatal(fmt::format("pattern \"{}\": {}", pattern, problem));
  }
  // The list shares the Route object, so a prefix added at mount time shows up in what Dispatch
  // reads.
  if (!route->pattern.empty()) mux_->labelled.push_back(std::move(route));
  has_routes_ = true;
  mux_->has_routes = true;
}

void Router::Handle(std::string_view method, std::string_view pattern, http::Handler handler) {
  int index = detail::MethodIndex(method);
  if (index < 0) detail::Fatal(fmt::format("unsupported method \"{}\"", method));
  Register(index, pattern, std::move(handler), std::string(pattern));
  mux_->listed.push_back({{std::string(detail::MethodName(index)), std::string(pattern)}, nullptr});
}

void Router::Get(std::string_view pattern, http::Handler handler) { Handle("GET", pattern, std::move(handler)); }
void Router::Post(std::string_view pattern, http::Handler handler) { Handle("POST", pattern, std::move(handler)); }
void Router::Put(std::string_view pattern, http::Handler handler) { Handle("PUT", pattern, std::move(handler)); }
void Router::Patch(std::string_view pattern, http::Handler handler) { Handle("PATCH", pattern, std::move(handler)); }
void Router::Delete(std::string_view pattern, http::Handler handler) {
  Handle("DELETE", pattern, std::move(handler));
}
void Router::HandleAll(std::string_view pattern, http::Handler handler) {
  Register(-1, pattern, std::move(handler), std::string(pattern));
  // An empty method in the listing stands for a route that answers all methods.
  mux_->listed.push_back({{"", std::string(pattern)}, nullptr});
}

void Router::Group(const std::function<void(Router&)>& fn) {
  // A nested group starts from a copy of the outer group's middleware, so its additions stay its
  // own. A group made on a router starts empty: the router's middleware already runs in the chain
  // and would otherwise run twice.
  Router group(mux_, inline_ ? group_middleware_ : std::vector<http::Middleware>{});
  // As with routes, the router's own middleware is fixed once a group exists.
  mux_->has_routes = true;
  fn(group);
}

void Router::Route(std::string_view prefix, const std::function<void(Router&)>& fn) {
  Router sub;
  // The routes are registered before mounting, so that PrefixLabels finds their labels.
  fn(sub);
  Mount(prefix, std::move(sub));
}

void Router::Mount(std::string_view prefix, http::Handler handler) {
  // Must come first: it stops on an empty prefix, for which base.back() below would be undefined.
  MountHandler(prefix, std::move(handler), /*label=*/true);
  std::string base(prefix);
  if (base.back() == '/') base.pop_back();
  mux_->listed.push_back({{"", base + "/*"}, nullptr});
}

void Router::MountHandler(std::string_view prefix, http::Handler handler, bool label) {
  if (prefix.empty() || prefix.front() != '/') detail::Fatal(fmt::format("mount prefix \"{}\" must begin with '/'", prefix));
  std::string base(prefix);
  bool trailing_slash = base.back() == '/';
  if (trailing_slash) base.pop_back();
  for (const std::string& existing : mux_->mount_prefixes) {
    if (existing == base) detail::Fatal(fmt::format("\"{}\" is already mounted", prefix));
  }
  mux_->mount_prefixes.push_back(base);

  // The routes share one handler object instead of each holding a copy, so state inside the
  // handler is common to them.
  auto shared = std::make_shared<const http::Handler>(std::move(handler));
  http::Handler at_prefix = [shared](http::ResponseWriter& w, http::Request& r) {
    r.route_path.assign(1, '/');
    (*shared)(w, r);
  };
  // For "/files/a/b" under "/files" the wildcard holds "a/b", and route_path becomes "/a/b". The
  // parameter is removed so that the mounted handler does not see the outer wildcard; erasing
  // invalidates the iterator, hence the break.
  http::Handler below_prefix = [shared](http::ResponseWriter& w, http::Request& r) {
    std::string rest(1, '/');
    for (auto it = r.params.begin(); it != r.params.end(); ++it) {
      if (it->first == "*") {
        rest += it->second;
        r.params.erase(it);
        break;
      }
    }
    r.route_path = std::move(rest);
    (*shared)(w, r);
  };
  // A mounted handler's requests are labelled as Routes lists it; those of a
  // mounted router by the route that answers them there.
  const std::string pattern = label ? base + "/*" : std::string();
  if (!trailing_slash) {
    Register(-1, base, at_prefix, pattern);
    Register(-1, base + "/", at_prefix, pattern);
  }
  Register(-1, base + "/*", std::move(below_prefix), pattern);
}

void Router::Mount(std::string_view prefix, Router router) {
  // A group has no Mux of its own; mounting it would expose the whole router it belongs to.
  if (router.inline_) detail::Fatal("a group cannot be mounted; mount a router");
  std::shared_ptr<detail::Mux> sub = router.mux_;
  sub->inherited_not_found = mux_->EffectiveNotFound();
  sub->inherited_method_not_allowed = mux_->EffectiveMethodNotAllowed();
  // Routers already mounted on this one took their fallbacks before it had a parent, so they need
  // the update too.
  sub->PropagateFallbacks();
  mux_->mounted.push_back(sub);
  // The chain is read at request time, so a later rebuild takes effect; the captured pointer keeps
  // the Mux alive after the Router is gone.
  MountHandler(prefix, [sub](http::ResponseWriter& w, http::Request& r) { sub->chain(w, r); }, /*label=*/false);
  std::string base(prefix);
  if (base.back() == '/') base.pop_back();
  sub->PrefixLabels(base);
  mux_->listed.push_back({{"", base}, sub});
}

// Called on a group, this still sets the fallback of the whole router, merely wrapped in the
// group's middleware. Routers mounted earlier receive it through the propagation; those mounted
// later pick it up in Mount.
void Router::NotFound(http::Handler handler) {
  if (inline_ && !group_middleware_.empty()) handler = http::Chain(group_middleware_, std::move(handler));
  mux_->not_found = std::make_shared<const http::Handler>(std::move(handler));
  mux_->PropagateFallbacks();
}

void Router::MethodNotAllowed(http::Handler handler) {
  if (inline_ && !group_middleware_.empty()) handler = http::Chain(group_middleware_, std::move(handler));
  mux_->method_not_allowed = std::make_shared<const http::Handler>(std::move(handler));
  mux_->PropagateFallbacks();
}

void Router::ServeHTTP(http::ResponseWriter& w, http::Request& r) const { mux_->chain(w, r); }

std::vector<RouteInfo> Router::Routes() const {
  std::vector<RouteInfo> out;
  mux_->AppendRoutes("", out);
  return out;
}

http::Handler Router::AsHandler() const {
  // Holds a share of the Mux, so the handler stays usable after this Router is destroyed.
  return [mux = mux_](http::ResponseWriter& w, http::Request& r) { mux->chain(w, r); };
}

}  // namespace korvane::httprouter
