/*
 * Drives Recoverer with handlers that throw, alone and inside the global chain, and checks both
 * the recorded answer and the log lines. Each test logs through a LogFixture into memory and reads
 * the lines back as JSON. The cases differ in how far the answer had got when the exception
 * escaped: not started, or started with a status and part of a body.
 */
#include "pkg/middleware/recoverer.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpcontext/httpcontext.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/logging/sinks.h"
#include "pkg/middleware/middleware.h"

namespace korvane::middleware {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The test and the logger share the sink, so lines remain readable after the handler returns. The
// members depend on their order: logger is configured with sink and must come after it.
struct LogFixture {
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  logging::Logger logger = logging::New(logging::Config{
      .level = logging::Level::Info, .format = logging::Format::JSON, .output = sink, .add_source = false, .environment = {}});

  // Json::parse throws on a line that is not valid JSON, so a malformed log line fails the test.
  std::vector<Json> Records() const {
    std::vector<Json> records;
    for (const auto& line : sink->Lines()) records.push_back(Json::parse(line));
    return records;
  }
};

// The thrown int is not derived from std::exception, so it reaches the catch (...) clause and its
// value is not logged.
TEST(Recoverer, ExceptionsBecome500AndAnErrorLine) {
  struct Case {
    std::function<void()> fail;
    const char* panic;
  } cases[] = {
      {[] { throw std::runtime_error("index out of range"); }, "index out of range"},
      {[] { throw 42; }, "unknown panic"},
  };
  for (const Case& tc : cases) {
    // A fresh fixture for each case keeps the expected record count at one.
    LogFixture log;
    http::Handler handler = Recoverer(log.logger)([&](http::ResponseWriter& w, http::Request&) {
      w.Header().Set("Content-Type", "application/json");
      // Both headers are set before the failure to show that Recover replaces the content type and
      // drops the length.
      w.Header().Set("Content-Length", "99");
      tc.fail();
    });
    auto req = http::testing::NewRequest("DELETE", "/items/9");
    req.ctx = httpcontext::SetRequestID(req.ctx, "req-9");
    http::testing::ResponseRecorder rec;
    handler(rec, req);

    EXPECT_EQ(rec.Code(), 500);
    EXPECT_EQ(rec.Body(), "Internal Server Error\n");
    EXPECT_EQ(rec.Header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(rec.Header().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(rec.Header().Has("Content-Length"));

    const auto records = log.Records();
    // An assertion that ends the test, because records[0] on an empty vector would be undefined.
    ASSERT_EQ(records.size(), 1u);
    const Json& line = records[0];
    EXPECT_EQ(line["level"], "ERROR");
    EXPECT_EQ(line["msg"], "panic recovered");
    EXPECT_EQ(line["panic"], tc.panic);
    EXPECT_EQ(line["request_id"], "req-9");
    EXPECT_EQ(line["method"], "DELETE");
    EXPECT_EQ(line["path"], "/items/9");
    EXPECT_EQ(line["remote_addr"], "192.0.2.1:1234");
    EXPECT_THAT(line["stack_trace"].get<std::string>(), Not(IsEmpty()));
  }
}

// Once WriteHeader(201) has run, the recorded status is no longer 0, so Recover skips its header
// block and only appends its text.
TEST(Recoverer, StartedAnswerKeepsItsStatusAndGetsTheText) {
  LogFixture log;
  http::Handler handler = Recoverer(log.logger)([](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(201);
    w.Write("{\"partial\":");
    throw std::logic_error("half way");
  });
  auto req = http::testing::NewRequest("POST", "/x");
  http::testing::ResponseRecorder rec;
  handler(rec, req);
  EXPECT_EQ(rec.Code(), 201);
  EXPECT_EQ(rec.Header().Get("Content-Type"), "application/json");
  EXPECT_EQ(rec.Body(), "{\"partial\":Internal Server Error\n");
}

// Recoverer sits inside RequestLogger, so the exception has become a 500 by the time RequestLogger
// resumes and writes its own line. Were the two swapped, the exception would pass through
// RequestLogger and skip "request completed".
TEST(Recoverer, PanicInTheGlobalChainIsLoggedTwice) {
  LogFixture log;
  const CORSConfig cors{.allowed_origins = {"*"},
                        .allowed_methods = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"},
                        .allowed_headers = {"*"},
                        .exposed_headers = {"Link"},
                        .allow_credentials = false,
                        .max_age = 300};
  http::Handler handler = http::Chain({RequestID(), Tracing(), RequestLogger(log.logger), Recoverer(log.logger), CORS(cors)},
                                      [](http::ResponseWriter&, http::Request&) { throw std::runtime_error("boom"); });
  auto req = http::testing::NewRequest("GET", "/api/korvane/anything");
  http::testing::ResponseRecorder rec;
  handler(rec, req);

  EXPECT_EQ(rec.Code(), 500);
  EXPECT_THAT(std::string(rec.Header().Get("X-Request-ID")), Not(IsEmpty()));
  // CORS runs inside Recoverer, and the header it set survives because Recover touches only the
  // content headers.
  EXPECT_EQ(rec.Header().Get("Vary"), "Origin");
  const auto records = log.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["msg"], "panic recovered");
  // RequestID runs outermost, so the identifier is in the context before anything can fail.
  EXPECT_EQ(records[0]["request_id"], rec.Header().Get("X-Request-ID"));
  EXPECT_EQ(records[1]["msg"], "request completed");
  EXPECT_EQ(records[1]["status"], 500);
  EXPECT_EQ(records[1]["level"], "ERROR");
  // "Internal Server Error" has 21 characters and the newline makes 22.
  EXPECT_EQ(records[1]["bytes"], 22);
  EXPECT_EQ(records[1]["trace_id"], rec.Header().Get("X-Trace-ID"));
}

}  // namespace
}  // namespace korvane::middleware
