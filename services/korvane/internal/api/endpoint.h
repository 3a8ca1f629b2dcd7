// Endpoint: turns a member of a handler object into a route handler, so the
// route table reads one line per route. Two handler forms exist:
//
//   Error H::M(http::ResponseWriter&, http::Request&) const
//       public routes;
//   Error H::M(http::ResponseWriter&, http::Request&, const auth::User& caller) const
//       routes behind the bearer check. The adapter hands over the signed-in
//       caller; a request without one (a route registered without the bearer
//       check) is answered 401 "authentication required" here, so handlers
//       never fetch or null-check the caller themselves.
//
// A returned error is written as the error envelope (app::Wrap).
//
//   g.Get("/auth/me", Endpoint(auth, &handlers::Auth::Me));
#pragma once

#include <memory>
#include <utility>

#include "pkg/app/handler.h"
#include "pkg/auth/context.h"
#include "pkg/auth/user.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/httperror/http_error.h"

namespace korvane::api {

// The one answer of an authenticated route that finds no caller.
inline Error Unauthenticated() { return httperror::Unauthorized("authentication required"); }

template <class H>
http::Handler Endpoint(std::shared_ptr<const H> handler, Error (H::*method)(http::ResponseWriter&, http::Request&) const) {
  return app::Wrap([handler = std::move(handler), method](http::ResponseWriter& w, http::Request& r) {
    return ((*handler).*method)(w, r);
  });
}

template <class H>
http::Handler Endpoint(std::shared_ptr<const H> handler,
                       Error (H::*method)(http::ResponseWriter&, http::Request&, const auth::User&) const) {
  return app::Wrap([handler = std::move(handler), method](http::ResponseWriter& w, http::Request& r) {
    const auth::User* caller = auth::GetUser(r.ctx);
    if (caller == nullptr) return Unauthenticated();
    return ((*handler).*method)(w, r, *caller);
  });
}

}  // namespace korvane::api
