/*
 * Checks the request builder and the response recorder against fixed expectations. No server is
 * involved: the tests call the writer and stream methods directly, in an order a handler might
 * use.
 */
#include "pkg/http/testing/recorder.h"

#include <gtest/gtest.h>

namespace korvane::http::testing {
namespace {

TEST(NewRequestTest, SplitsTheTarget) {
  struct Case {
    std::string target;
    std::string path;
    std::string raw_query;
  };
  // The escaped slash is decoded in the path, while the query keeps its escapes.
  const std::vector<Case> cases = {
      {"/a/b?x=1&y=%20", "/a/b", "x=1&y=%20"},
      {"/files/a%2Fb%20c", "/files/a/b c", ""},
      {"http://example.com/x?q", "/x", "q"},
      {"http://example.com", "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    http::Request req = NewRequest("GET", c.target, "body");
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.path, c.path);
    EXPECT_EQ(req.raw_query, c.raw_query);
    EXPECT_EQ(req.body, "body");
  }
}

TEST(ResponseRecorderTest, RecordsLikeAServer) {
  ResponseRecorder untouched;
  EXPECT_EQ(untouched.Status(), 0);
  EXPECT_EQ(untouched.Code(), 200);

  ResponseRecorder rec;
  // This Write fixes the status at 200, so the later 500 is ignored, while both pieces of the body
  // are kept.
  rec.Write("a");
  rec.WriteHeader(500);
  rec.Write("b");
  EXPECT_EQ(rec.Status(), 200);
  EXPECT_EQ(rec.Body(), "ab");

  ResponseRecorder streamed;
  streamed.WriteHeader(201);
  auto stream = streamed.StartStream({});
  ASSERT_TRUE(stream.has_value());
  bool closed = false;
  (*stream)->OnClose([&closed] { closed = true; });
  EXPECT_TRUE((*stream)->Send(std::string("event: a\n\n")));
  (*stream)->Close();
  EXPECT_TRUE(closed);
  // A closed stream refuses the chunk, so the text read back below holds only the first event.
  EXPECT_FALSE((*stream)->Send(std::string("late")));
  EXPECT_EQ(streamed.Code(), 201);
  EXPECT_EQ(streamed.Stream()->Text(), "event: a\n\n");
}

}  // namespace
}  // namespace korvane::http::testing
