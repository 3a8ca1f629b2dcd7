/*
 * Checks the header, decoding, lookup, middleware and reason phrase helpers without a server or a
 * socket. Requests are filled in by hand, and the middleware test uses a writer that discards its
 * output. The table-driven tests print the failing input or key beside the mismatch.
 */
#include "pkg/http/http.h"

#include <gtest/gtest.h>

namespace korvane::http {
namespace {

TEST(HeadersTest, NamesIgnoreCaseAndSetReplacesEveryValue) {
  Headers headers;
  headers.Add("Set-Cookie", "a=1");
  headers.Add("X-Other", "x");
  // Same field in another letter case, with a different field in between, so that lookups must
  // match across both.
  headers.Add("set-cookie", "b=2");
  EXPECT_EQ(headers.Get("SET-COOKIE"), "a=1");
  EXPECT_EQ(headers.Values("Set-Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_TRUE(headers.Has("x-other"));
  EXPECT_EQ(headers.Get("Missing"), "");

  headers.Set("SET-cookie", "c=3");
  EXPECT_EQ(headers.Values("Set-Cookie"), (std::vector<std::string_view>{"c=3"}));
  // Three entries were added; Set folds the two cookies into one and leaves X-Other, which makes
  // two.
  EXPECT_EQ(headers.size(), 2u);

  headers.Del("set-cookie");
  EXPECT_FALSE(headers.Has("Set-Cookie"));
  EXPECT_EQ(headers.Get("X-Other"), "x");
}

TEST(UnescapeTest, PathAndQueryDecoding) {
  struct Case {
    std::string_view in;
    std::optional<std::string> path;
    std::optional<std::string> query;
  };
  // Each row runs through both decoders; only "a+b" separates them. The last three rows cover an
  // escape with no digits, with one digit and with two characters that are not hex.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a%20b", "a b", "a b"},
      {"a+b", "a+b", "a b"},
      {"%2Fx%2f", "/x/", "/x/"},
      {"%e2%82%AC", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"bad%", std::nullopt, std::nullopt},
      {"bad%4", std::nullopt, std::nullopt},
      {"bad%zz", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnescapePath(c.in), c.path) << c.in;
    EXPECT_EQ(UnescapeQuery(c.in), c.query) << c.in;
  }
}

TEST(RequestTest, QueryValueTakesFirstDecodedValue) {
  Request request;
  // Holds a case for each rule of the lookup: an escaped value, a name without "=", a repeated
  // key, a "+", a malformed value followed by a good one, and a pair containing ";".
  request.raw_query = "channel=user%3A42&flag&x=1&x=2&sp=a+b&bad=%zz&bad=ok&semi=1;2";
  struct Case {
    std::string_view key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"channel", "user:42"}, {"flag", ""},  {"x", "1"},   {"sp", "a b"},
      {"bad", "ok"},          {"missing", std::nullopt}, {"semi", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(request.QueryValue(c.key), c.value) << c.key;
}

TEST(RequestTest, PathValue) {
  Request request;
  request.params = {{"id", "42"}, {"*", "rest/of/path"}};
  EXPECT_EQ(request.PathValue("id"), "42");
  EXPECT_EQ(request.PathValue("*"), "rest/of/path");
  EXPECT_EQ(request.PathValue("other"), "");
}

TEST(ChainTest, FirstMiddlewareIsOutermost) {
  std::string trace;
  // Each middleware writes its name before and after calling next, so the trace shows the nesting
  // on the way in and on the way out.
  auto tag = [&trace](std::string name) -> Middleware {
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](ResponseWriter& w, Request& r) {
        trace += name + ">";
        next(w, r);
        trace += "<" + name;
      };
    };
  };
  Handler handler = Chain({tag("a"), tag("b")}, [&trace](ResponseWriter&, Request&) { trace += "h"; });
  // ResponseWriter is abstract; this stub overrides just its pure virtual members.
  struct NullWriter : ResponseWriter {
    Headers headers;
    Headers& Header() override { return headers; }
    void WriteHeader(int) override {}
    void Write(std::string_view) override {}
    int Status() const override { return 0; }
  } writer;
  Request request;
  handler(writer, request);
  EXPECT_EQ(trace, "a>b>h<b<a");
}

TEST(StatusTextTest, KnownAndUnknown) {
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(431), "Request Header Fields Too Large");
  // An unlisted code gives an empty phrase rather than a neighbouring or generic one.
  EXPECT_EQ(StatusText(299), "");
}

}  // namespace
}  // namespace korvane::http
