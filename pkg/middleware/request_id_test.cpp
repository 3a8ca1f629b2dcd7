/*
 * Runs RequestID and Tracing around a small handler and checks that one identifier reaches the
 * response header, the envelope context and the log context alike. Serve does the run and returns
 * what the handler saw as a Seen, while the recorder keeps the response headers. The tables list
 * client values that are kept and values that give way to the next source or to a new UUID.
 */
#include "pkg/middleware/request_id.h"

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/httpcontext/httpcontext.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/logging/logger.h"
#include "pkg/middleware/fast_uuid.h"

namespace korvane::middleware {
namespace {

using ::testing::MatchesRegex;

// The two lengths stand on either side of kMaxRequestIDLength: 128 is kept and 129 is refused. The
// case table in the Tracing test points into these strings, so they have to outlive it.
const std::string kLongest(128, 't');
const std::string kTooLong(129, 't');
// The part before the slash is cut out first and still has 129 characters, so it is refused.
const std::string kTooLongCloud = kTooLong + "/1;o=1";

// The third group begins with the version digit 4. The fourth begins with 8, 9, a or b because the
// top two bits of byte 8 are forced to 10: 0xFF becomes 0xBF and 0x00 becomes 0x80.
constexpr const char* kUUIDPattern = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// What the next handler saw in the request context.
struct Seen {
  // The middleware stores each identifier twice, through httpcontext and through logging, so both
  // copies are recorded. An absent envelope identifier reads as "".
  std::string envelope_request_id, log_request_id, envelope_trace_id, log_trace_id;
};

Seen Serve(const http::Middleware& middleware, http::Request& req, http::testing::ResponseRecorder& rec) {
  Seen seen;
  // Capturing seen by reference works because the handler runs and ends before Serve returns.
  http::Handler handler = middleware([&](http::ResponseWriter&, http::Request& r) {
    seen.envelope_request_id = httpcontext::GetRequestID(r.ctx).value_or("");
    seen.log_request_id = logging::RequestIDFrom(r.ctx);
    seen.envelope_trace_id = httpcontext::GetTraceID(r.ctx).value_or("");
    seen.log_trace_id = logging::TraceIDFrom(r.ctx);
  });
  handler(rec, req);
  return seen;
}

TEST(RequestID, KeepsOnlyABoundedClientHeader) {
  struct Case {
    std::string given;
    bool kept;
  };
  // The slash is refused here although a trace identifier may contain it. The two bytes of the
  // accented letter fall outside the ASCII ranges whether char is signed or not.
  const Case cases[] = {
      {"abc", true},
      {"a.b_c:d-E9", true},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {std::string(128, 'x'), true},
      {std::string(129, 'x'), false},
      {"a b", false},
      {"<script>alert(1)</script>", false},
      {"a/b", false},
      {"a,b", false},
      {"caf\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    auto req = http::testing::NewRequest("GET", "/x");
    req.headers.Set("X-Request-ID", c.given);
    http::testing::ResponseRecorder rec;
    const Seen seen = Serve(RequestID(), req, rec);
    const std::string id(rec.Header().Get("X-Request-ID"));
    if (c.kept) {
      EXPECT_EQ(id, c.given);
    } else {
      // A refused value is replaced as a whole, not shortened or stripped of its bad characters.
      EXPECT_THAT(id, MatchesRegex(kUUIDPattern)) << c.given;
    }
    EXPECT_EQ(seen.envelope_request_id, id) << c.given;
    EXPECT_EQ(seen.log_request_id, id) << c.given;
  }
}

// The three requests run on one thread, so their identifiers come from successive draws of the
// same generator.
TEST(RequestID, MakesAFreshUUIDWithoutHeader) {
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto req = http::testing::NewRequest("GET", "/x");
    http::testing::ResponseRecorder rec;
    const Seen seen = Serve(RequestID(), req, rec);
    const std::string id(rec.Header().Get("X-Request-ID"));
    EXPECT_THAT(id, MatchesRegex(kUUIDPattern));
    EXPECT_EQ(seen.envelope_request_id, id);
    EXPECT_EQ(seen.log_request_id, id);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 3u);
}

// The context wins over the client's header, and the request's context is passed on as it was.
TEST(RequestID, KeepsAnIdentifierAlreadyInTheContext) {
  auto req = http::testing::NewRequest("GET", "/x");
  req.ctx = httpcontext::SetRequestID(req.ctx, "inner");
  req.headers.Set("X-Request-ID", "from-client");
  http::testing::ResponseRecorder rec;
  const Seen seen = Serve(RequestID(), req, rec);
  EXPECT_EQ(rec.Header().Get("X-Request-ID"), "inner");
  EXPECT_EQ(seen.envelope_request_id, "inner");
}

// X-Trace-ID is tried first, then the cloud header, then a new UUID. In "/1;o=1" the slash at 0
// does not count, so the semicolon at 2 ends the trace and leaves "/1". In ";o=1" neither
// separator counts, and the whole value passes because the trace alphabet includes ";" and "=".
TEST(Tracing, FindsABoundedTraceIdentifier) {
  struct Case {
    const char* trace_header;
    const char* cloud_header;
    const char* want;  // null: a new UUID
  } cases[] = {
      {"t-1", "105445aa7843bc8bf206b12000100000/1;o=1", "t-1"},
      {nullptr, "105445aa7843bc8bf206b12000100000/1;o=1", "105445aa7843bc8bf206b12000100000"},
      {nullptr, "105445aa7843bc8bf206b12000100000;o=1", "105445aa7843bc8bf206b12000100000"},
      {nullptr, "105445aa7843bc8bf206b12000100000", "105445aa7843bc8bf206b12000100000"},
      {"", "", nullptr},
      {nullptr, nullptr, nullptr},
      // Client-chosen identifiers obey the request identifier's bounds; an
      // unacceptable one gives way to the next source.
      {"a b", "105445aa7843bc8bf206b12000100000/1;o=1", "105445aa7843bc8bf206b12000100000"},
      {kLongest.c_str(), nullptr, kLongest.c_str()},
      {kTooLong.c_str(), nullptr, nullptr},
      {"<script>", nullptr, nullptr},
      {nullptr, kTooLongCloud.c_str(), nullptr},
      // A separator in first place does not end an empty trace part: the
      // value is taken whole.
      {nullptr, "/1", "/1"},
      {nullptr, "/1;o=1", "/1"},
      {nullptr, ";o=1", ";o=1"},
  };
  for (const Case& tc : cases) {
    auto req = http::testing::NewRequest("GET", "/x");
    // A null leaves the header out, while "" sets an empty one; both must fall through to the next
    // source.
    if (tc.trace_header != nullptr) req.headers.Set("X-Trace-ID", tc.trace_header);
    if (tc.cloud_header != nullptr) req.headers.Set("X-Cloud-Trace-Context", tc.cloud_header);
    http::testing::ResponseRecorder rec;
    const Seen seen = Serve(Tracing(), req, rec);
    const std::string got(rec.Header().Get("X-Trace-ID"));
    if (tc.want == nullptr) {
      EXPECT_THAT(got, MatchesRegex(kUUIDPattern));
    } else {
      EXPECT_EQ(got, tc.want) << (tc.cloud_header ? tc.cloud_header : "");
    }
    EXPECT_EQ(seen.envelope_trace_id, got);
    EXPECT_EQ(seen.log_trace_id, got);
  }
}

// Without the forced bits a random value would still fit the pattern once in 64 draws (1/16 for
// the version, 1/4 for the variant), so a single draw would prove little.
TEST(UUID, VersionAndVariantBitsAreSet) {
  for (int i = 0; i < 100; ++i) EXPECT_THAT(NewFastUUID(), MatchesRegex(kUUIDPattern));
}

}  // namespace
}  // namespace korvane::middleware
