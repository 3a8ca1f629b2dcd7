/*
 * Checks routing from outside: requests go through ServeHTTP or an AsHandler handler into a
 * response recorder, and the tests compare status, body and headers with what they expect. Answer
 * handlers put their name and path parameters in the body, and Mark middleware leaves a header, so
 * a response shows which route ran, with which values, inside which wrappers. Several tests share
 * the route table built by ServiceRouter, so a change to it shifts their expected bodies, Allow
 * lists and patterns together. The death tests at the end cover registration mistakes, which abort
 * instead of returning an error.
 */
#include "pkg/httprouter/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkg/http/testing/recorder.h"

namespace korvane::httprouter {
namespace {

// A handler that answers with its name followed by the request's path
// parameters, so a test sees both which route ran and what it was given.
http::Handler Answer(std::string name) {
  // The name is captured by value because the handler outlives this call. No status is written
  // here, yet the tests expect 200 for these answers.
  return [name](http::ResponseWriter& w, http::Request& r) {
    std::string body = name;
    for (const auto& [key, value] : r.params) body += " " + key + "=" + value;
    w.Write(body);
  };
}

// Middleware that marks the response with a header.
http::Middleware Mark(std::string header) {
  // Both lambdas copy the header name, since the wrapped handler runs long after this factory has
  // returned. The mark is added before next runs, so it appears whichever answer next gives, 404
  // and 405 included.
  return [header](http::Handler next) {
    return [header, next](http::ResponseWriter& w, http::Request& r) {
      w.Header().Add(header, "1");
      next(w, r);
    };
  };
}

// Each call gets a fresh recorder and request, so nothing carries over between cases. The request
// is dropped on return; a test that inspects it after routing has to build its own.
http::testing::ResponseRecorder Serve(const Router& router, std::string_view method, std::string_view target) {
  http::testing::ResponseRecorder rec;
  http::Request req = http::testing::NewRequest(method, target);
  router.ServeHTTP(rec, req);
  return rec;
}

// The route table of a small service: root routes, an API prefix with an
// inline group, a nested route with parameters and a mounted sub-router.
Router ServiceRouter() {
  Router r;
  // Stands before the first route because adding middleware after routes aborts debug builds.
  r.Use(Mark("X-Root"));
  r.Get("/", Answer("root"));
  r.Get("/health", Answer("health"));
  // Overlaps with "/users/{id}" below but has only GET, so other methods on "/users/me" exercise
  // the fallback from literal to parameter.
  r.Get("/users/me", Answer("me"));
  r.Get("/users/{id}", Answer("user"));
  r.Delete("/users/{id}", Answer("delete-user"));
  r.Get("/users/{id}/posts/{post}", Answer("post"));
  r.HandleAll("/storage/*", Answer("storage"));
  r.Post("/items", Answer("create-item"));
  r.Put("/items", Answer("replace-item"));
  // Registers POST on this pattern a second time: the later handler replaces the first, while POST
  // keeps its place before PUT in the Allow list.
  r.Post("/items", Answer("create-item-again"));
  r.Route("/api", [](Router& api) {
    api.Get("/health", Answer("api-health"));
    api.Group([](Router& g) {
      g.Use(Mark("X-Group"));
      g.Get("/private", Answer("private"));
    });
    // Registered after the group on purpose: a missing X-Group header on this route shows that the
    // group's middleware did not leak into its parent.
    api.Get("/public", Answer("public"));
    api.Route("/albums/{id}", [](Router& album) {
      // The "/" of a mounted router answers both the bare prefix and the prefix with a slash, so
      // "/api/albums/a1" and "/api/albums/a1/" both reach it.
      album.Get("/", Answer("album"));
      album.Post("/shots/{index}", Answer("shot"));
    });
    Router media;
    media.Use(Mark("X-Media"));
    media.Post("/upload/init", Answer("media-init"));
    media.Get("/", Answer("media-list"));
    media.Get("/{id}", Answer("media-get"));
    media.Get("/{id}/url", Answer("media-url"));
    media.Delete("/{id}", Answer("media-delete"));
    // Router cannot be copied, so the finished sub-router is moved into the mount.
    api.Mount("/media", std::move(media));
  });
  return r;
}

struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string body;
};

// Covers the order of candidates and the path edges. "/users/" leaves an empty segment, which a
// parameter refuses, so it is a 404, while "/storage/" matches its tail with an empty value and
// "/storage" does not match at all.
TEST(RouterTest, MatchesByPriorityAndMounts) {
  const Router router = ServiceRouter();
  const std::vector<RouteCase> cases = {
      {"GET", "/", 200, "root"},
      {"GET", "/health", 200, "health"},
      {"GET", "/health/", 404, "404 page not found\n"},
      {"GET", "/users/me", 200, "me"},
      {"GET", "/users/42", 200, "user id=42"},
      {"GET", "/users/a%20b", 200, "user id=a b"},
      // The literal route has no DELETE; the parameter route answers.
      {"DELETE", "/users/me", 200, "delete-user id=me"},
      {"GET", "/users/", 404, "404 page not found\n"},
      {"GET", "/users/42/posts/7", 200, "post id=42 post=7"},
      {"GET", "/storage/a/b.png", 200, "storage *=a/b.png"},
      {"POST", "/storage/", 200, "storage *="},
      {"GET", "/storage", 404, "404 page not found\n"},
      {"POST", "/items", 200, "create-item-again"},
      {"GET", "/api/health", 200, "api-health"},
      {"GET", "/api/private", 200, "private"},
      {"GET", "/api/public", 200, "public"},
      {"GET", "/api/albums/a1", 200, "album id=a1"},
      {"GET", "/api/albums/a1/", 200, "album id=a1"},
      {"POST", "/api/albums/a1/shots/3", 200, "shot id=a1 index=3"},
      {"GET", "/api/media", 200, "media-list"},
      {"GET", "/api/media/", 200, "media-list"},
      {"GET", "/api/media/m1", 200, "media-get id=m1"},
      {"GET", "/api/media/m1/url", 200, "media-url id=m1"},
      {"DELETE", "/api/media/m1", 200, "media-delete id=m1"},
      {"POST", "/api/media/upload/init", 200, "media-init"},
      {"GET", "/api/media/m1/other", 404, "404 page not found\n"},
      {"GET", "/api/nothing", 404, "404 page not found\n"},
      {"GET", "/nothing", 404, "404 page not found\n"},
  };
  for (const RouteCase& c : cases) {
    // Adds the method and target to a failure message, as the loop's assertions share the same
    // source lines.
    SCOPED_TRACE(c.method + " " + c.target);
    http::testing::ResponseRecorder rec = Serve(router, c.method, c.target);
    EXPECT_EQ(rec.Code(), c.status);
    EXPECT_EQ(rec.Body(), c.body);
  }
}

TEST(RouterTest, NotFoundAnswerIsPlainText) {
  http::testing::ResponseRecorder rec = Serve(ServiceRouter(), "GET", "/nothing");
  EXPECT_EQ(rec.Code(), 404);
  EXPECT_EQ(rec.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(rec.Header().Get("X-Content-Type-Options"), "nosniff");
}

// Compares the whole Allow list, order included. For PUT "/users/me" the literal route contributes
// GET, then the parameter route offers GET and DELETE; the repeated GET is dropped, leaving GET,
// DELETE.
TEST(RouterTest, MethodNotAllowedListsRegisteredMethodsInOrder) {
  const Router router = ServiceRouter();
  struct Case {
    std::string method;
    std::string target;
    std::vector<std::string_view> allow;
  };
  const std::vector<Case> cases = {
      {"GET", "/items", {"POST", "PUT"}},
      {"HEAD", "/health", {"GET"}},
      {"PUT", "/users/42", {"GET", "DELETE"}},
      // The literal candidate is tried too; its methods are listed once.
      {"PUT", "/users/me", {"GET", "DELETE"}},
      {"PUT", "/api/media/m1", {"GET", "DELETE"}},
      // A method the router does not know is refused everywhere.
      {"BREW", "/health", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    http::testing::ResponseRecorder rec = Serve(router, c.method, c.target);
    EXPECT_EQ(rec.Code(), 405);
    // The default 405 has no body, unlike the default 404, which carries a text message.
    EXPECT_EQ(rec.Body(), "");
    EXPECT_EQ(rec.Header().Values("Allow"), c.allow);
  }
}

// Includes failed lookups on purpose: GET "/items" is a 405 and still carries X-Root, and
// "/api/media/m1/other" is a 404 produced inside the media router, so it carries both X-Root and
// X-Media.
TEST(RouterTest, MiddlewareWrapsWhatItsRouterServes) {
  const Router router = ServiceRouter();
  struct Case {
    std::string method;
    std::string target;
    bool root, group, media;
  };
  const std::vector<Case> cases = {
      {"GET", "/health", true, false, false},
      {"GET", "/nothing", true, false, false},
      {"GET", "/items", true, false, false},
      {"GET", "/api/private", true, true, false},
      {"GET", "/api/public", true, false, false},
      {"GET", "/api/media", true, false, true},
      {"GET", "/api/media/m1/other", true, false, true},
      {"PUT", "/api/media/m1", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    http::testing::ResponseRecorder rec = Serve(router, c.method, c.target);
    EXPECT_EQ(rec.Header().Has("X-Root"), c.root);
    EXPECT_EQ(rec.Header().Has("X-Group"), c.group);
    EXPECT_EQ(rec.Header().Has("X-Media"), c.media);
  }
}

TEST(RouterTest, MountedHandlerSeesTheRestOfThePath) {
  Router r;
  std::vector<std::string> seen;
  // The inner r is the request and hides the router of the same name. The seen vector is captured
  // by reference, so it must be alive for each Serve call below.
  r.Mount("/files/{bucket}", [&seen](http::ResponseWriter& w, http::Request& r) {
    seen.push_back(r.route_path + " bucket=" + std::string(r.PathValue("bucket")) + " tail=" +
                   std::string(r.PathValue("*")));
    w.WriteHeader(204);
  });
  Serve(r, "GET", "/files/b1");
  Serve(r, "PUT", "/files/b1/");
  Serve(r, "DELETE", "/files/b1/a/b");
  // The bare prefix and the prefix with a slash look the same to the handler: route_path is "/" in
  // both. The tail is expected empty even for "/a/b", because a mounted handler gets the rest
  // through route_path and not as path value "*".
  EXPECT_EQ(seen, (std::vector<std::string>{"/ bucket=b1 tail=", "/ bucket=b1 tail=", "/a/b bucket=b1 tail="}));
}

TEST(RouterTest, OverridesReachMountedRoutersWithoutTheirOwn) {
  Router r;
  r.Route("/plain", [](Router& sub) { sub.Get("/x", Answer("x")); });
  r.Route("/own", [](Router& sub) {
    sub.NotFound(Answer("own-missing"));
    sub.Get("/x", Answer("x"));
  });
  // Set after both sub-routers are mounted, so the test also shows that a mounted router picks up
  // its parent's handlers regardless of that order.
  r.NotFound(Answer("missing"));
  r.MethodNotAllowed([](http::ResponseWriter& w, http::Request&) {
    w.WriteHeader(405);
    w.Write("not here");
  });

  EXPECT_EQ(Serve(r, "GET", "/nothing").Body(), "missing");
  EXPECT_EQ(Serve(r, "GET", "/plain/nothing").Body(), "missing");
  EXPECT_EQ(Serve(r, "GET", "/own/nothing").Body(), "own-missing");
  http::testing::ResponseRecorder rec = Serve(r, "POST", "/plain/x");
  EXPECT_EQ(rec.Body(), "not here");
  // The replacement handler never sets Allow itself; the header must already be there when it
  // runs.
  EXPECT_EQ(rec.Header().Values("Allow"), std::vector<std::string_view>{"GET"});
}

TEST(RouterTest, GroupMiddlewareStaysInItsGroupAndNests) {
  Router r;
  r.Group([](Router& outer) {
    outer.Use(Mark("X-Outer"));
    outer.Group([](Router& inner) {
      inner.Use(Mark("X-Inner"));
      inner.Get("/inner", Answer("inner"));
    });
    // Comes after the nested group, so the X-Inner check below proves that middleware added inside
    // does not spread back to the enclosing group.
    outer.Get("/outer", Answer("outer"));
    outer.NotFound(Answer("outer-missing"));
  });
  r.Get("/bare", Answer("bare"));

  http::testing::ResponseRecorder inner = Serve(r, "GET", "/inner");
  EXPECT_TRUE(inner.Header().Has("X-Outer"));
  EXPECT_TRUE(inner.Header().Has("X-Inner"));
  http::testing::ResponseRecorder outer = Serve(r, "GET", "/outer");
  EXPECT_TRUE(outer.Header().Has("X-Outer"));
  EXPECT_FALSE(outer.Header().Has("X-Inner"));
  http::testing::ResponseRecorder bare = Serve(r, "GET", "/bare");
  EXPECT_FALSE(bare.Header().Has("X-Outer"));
  // A group's not-found handler serves the whole router, wrapped in the
  // group's middleware.
  http::testing::ResponseRecorder missing = Serve(r, "GET", "/nothing");
  EXPECT_EQ(missing.Body(), "outer-missing");
  EXPECT_TRUE(missing.Header().Has("X-Outer"));
}

TEST(RouterTest, AsHandlerServesTheSameRoutes) {
  Router r;
  r.Get("/x", Answer("x"));
  http::Handler handler = r.AsHandler();
  // Added after the handler was taken: it is served too, because the handler shares the route
  // table and holds no snapshot of it.
  r.Get("/y", Answer("y"));
  http::testing::ResponseRecorder rec;
  http::Request req = http::testing::NewRequest("GET", "/y");
  handler(rec, req);
  EXPECT_EQ(rec.Body(), "y");
}

TEST(RouterTest, RoutesListsEveryRegistrationWithItsWholePattern) {
  http::Handler h = [](http::ResponseWriter&, http::Request&) {};
  Router r;
  r.Get("/health", h);
  r.Route("/api", [&](Router& api) {
    api.Group([&](Router& g) { g.Post("/items/{id}", h); });
    api.HandleAll("/events", h);
    api.Route("/media", [&](Router& m) {
      m.Get("/", h);
      m.Delete("/{id}", h);
    });
  });
  r.Mount("/files/", h);
  std::vector<RouteInfo> want = {{"GET", "/health"},        {"POST", "/api/items/{id}"}, {"", "/api/events"},
                                 {"GET", "/api/media"},     {"DELETE", "/api/media/{id}"}, {"", "/files/*"}};
  EXPECT_EQ(r.Routes(), want);
}

// Ties two outputs together: the pattern set on an answered request must equal the expected one
// and also occur in the Routes listing. For a 404 or 405, route_pattern stays empty as it was.
TEST(RouterTest, TheAnsweringRouteNamesItsWholePatternAsRoutesListsIt) {
  Router r = ServiceRouter();
  r.Mount("/files/", Answer("files"));
  struct Case {
    std::string method;
    std::string target;
    std::string pattern;  // "" when no route answers
  };
  const Case cases[] = {
      {"GET", "/users/42/posts/7", "/users/{id}/posts/{post}"},
      {"GET", "/users/me", "/users/me"},
      {"PUT", "/storage/a/b", "/storage/*"},
      {"GET", "/api/private", "/api/private"},
      {"GET", "/api/albums/9", "/api/albums/{id}"},
      {"POST", "/api/albums/9/shots/2", "/api/albums/{id}/shots/{index}"},
      {"GET", "/api/media", "/api/media"},
      {"GET", "/api/media/5/url", "/api/media/{id}/url"},
      {"GET", "/files/x/y", "/files/*"},
      {"GET", "/api/nothing-here", ""},
      {"POST", "/users/me", ""},
  };
  std::vector<std::string> listed;
  for (const RouteInfo& route : r.Routes()) listed.push_back(route.pattern);
  for (const Case& c : cases) {
    http::testing::ResponseRecorder rec;
    // Built here and not through Serve, because the pattern is read from the request after
    // routing.
    http::Request req = http::testing::NewRequest(c.method, c.target);
    r.ServeHTTP(rec, req);
    EXPECT_EQ(req.route_pattern, c.pattern) << c.method << " " << c.target;
    if (!c.pattern.empty()) {
      EXPECT_NE(std::find(listed.begin(), listed.end(), c.pattern), listed.end()) << c.pattern;
    }
  }
}

using RouterDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in "DeathTest" before the others. Each EXPECT_DEATH needs
// the statement to end the process and its error output to match the given text.
TEST_F(RouterDeathTest, MisuseAbortsRegistration) {
  // In this style the child process re-executes the test binary instead of continuing from a bare
  // fork, which is slower but copes with threads in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Router().Get("health", Answer("x")), "must begin with '/'");
  EXPECT_DEATH(Router().Get("/a/*/b", Answer("x")), "last segment");
  EXPECT_DEATH(Router().Get("/a/{id}.json", Answer("x")), "whole segment");
  EXPECT_DEATH(Router().Handle("BREW", "/pot", Answer("x")), "unsupported method");
  // "/m" already covers "/m/" and what lies below it, so the second mount collides although the
  // prefixes differ as text.
  EXPECT_DEATH(
      {
        Router r;
        r.Mount("/m", Answer("a"));
        r.Mount("/m/", Answer("b"));
      },
      "already mounted");
#ifndef NDEBUG
  // Guarded by NDEBUG because a late Use aborts debug builds only; elsewhere the statement could
  // finish and the expectation would fail.
  EXPECT_DEATH(
      {
        Router r;
        r.Get("/x", Answer("x"));
        r.Use(Mark("X-Late"));
      },
      "before the routes");
#endif
}

}  // namespace
}  // namespace korvane::httprouter
