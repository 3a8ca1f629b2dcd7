/*
 * Exercises the request logger through real handler calls, and the recording response writer on
 * its own. The logger tests send a request into a response recorder, then parse the lines a memory
 * sink captured as JSON and check their order, level and fields. The writer tests place a
 * call-logging writer underneath, which shows what was forwarded as opposed to merely recorded.
 */
#include "pkg/middleware/request_logger.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpcontext/httpcontext.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/logging/sinks.h"
#include "pkg/middleware/response_writer.h"

namespace korvane::middleware {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;

struct LogFixture {
  // sink has to stay declared before logger: members are initialized in declaration order, and
  // logger's initializer hands sink to the config.
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  // Debug level lets the "request started" line through, which the first test expects as record 0.
  logging::Logger logger = logging::New(logging::Config{
      .level = logging::Level::Debug, .format = logging::Format::JSON, .output = sink, .add_source = false, .environment = {}});

  std::vector<Json> Records() const {
    std::vector<Json> records;
    for (const auto& line : sink->Lines()) records.push_back(Json::parse(line));
    return records;
  }
};

http::Request Request(std::string_view method, std::string_view target) {
  auto req = http::testing::NewRequest(method, target);
  // SetRequestID's result feeds SetTraceID, so the final context carries both ids the log lines
  // are checked for.
  req.ctx = httpcontext::SetTraceID(httpcontext::SetRequestID(req.ctx, "req-1"), "trace-1");
  req.headers.Set("User-Agent", "probe/1.0");
  return req;
}

TEST(RequestLogger, BodyWithoutStatusIsLoggedAs200WithItsSize) {
  LogFixture log;
  http::Handler handler = RequestLogger(log.logger)([](http::ResponseWriter& w, http::Request& r) {
    logging::FromContext(r.ctx, logging::Logger()).Info("inside handler");
    w.Write("hello ");
    w.Write("world");
  });
  auto req = Request("GET", "/items/7?x=1");
  http::testing::ResponseRecorder rec;
  handler(rec, req);

  EXPECT_EQ(rec.Code(), 200);
  const auto records = log.Records();
  // One debug line before the handler, the handler's own line, then the completion line; the
  // indexes below depend on this order.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["msg"], "request started");
  EXPECT_EQ(records[0]["level"], "DEBUG");
  EXPECT_EQ(records[0]["user_agent"], "probe/1.0");
  // The handler's logger carries the request's attributes.
  EXPECT_EQ(records[1]["msg"], "inside handler");
  EXPECT_EQ(records[1]["request_id"], "req-1");

  const Json& done = records[2];
  EXPECT_EQ(done["msg"], "request completed");
  EXPECT_EQ(done["level"], "INFO");
  EXPECT_EQ(done["request_id"], "req-1");
  EXPECT_EQ(done["trace_id"], "trace-1");
  EXPECT_EQ(done["method"], "GET");
  // The target was /items/7?x=1, so the query string is left out of the logged path.
  EXPECT_EQ(done["path"], "/items/7");
  EXPECT_EQ(done["remote_addr"], "192.0.2.1:1234");
  EXPECT_EQ(done["status"], 200);
  // "hello " is 6 bytes and "world" is 5; both writes are added up.
  EXPECT_EQ(done["bytes"], 11);
  EXPECT_TRUE(done["duration_ms"].is_number_integer());
}

TEST(RequestLogger, LevelFollowsTheStatus) {
  const std::pair<int, const char*> cases[] = {{201, "INFO"}, {302, "INFO"}, {404, "WARN"}, {429, "WARN"}, {503, "ERROR"}};
  for (const auto& [status, level] : cases) {
    // A fresh sink per case makes back() the completion line of this status.
    LogFixture log;
    http::Handler handler = RequestLogger(log.logger)([status](http::ResponseWriter& w, http::Request&) { w.WriteHeader(status); });
    auto req = Request("POST", "/x");
    http::testing::ResponseRecorder rec;
    handler(rec, req);
    const Json done = log.Records().back();
    EXPECT_EQ(done["status"], status);
    EXPECT_EQ(done["level"], level) << status;
    EXPECT_EQ(done["bytes"], 0);
  }
}

// Records every call that reaches the wrapped writer.
class CallLog final : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return inner.Header(); }
  void WriteHeader(int status) override {
    statuses.push_back(status);
    inner.WriteHeader(status);
  }
  void Write(std::string_view data) override { inner.Write(data); }
  void Flush() override { ++flushes; }
  Result<std::shared_ptr<http::Stream>> StartStream(const http::StreamOptions& options) override {
    return inner.StartStream(options);
  }
  int Status() const override { return inner.Status(); }

  http::testing::ResponseRecorder inner;
  std::vector<int> statuses;
  int flushes = 0;
};

TEST(ResponseWriter, OnlyTheFirstStatusIsSent) {
  CallLog calls;
  ResponseWriter w(calls);
  // No status is set yet, so Status() falls through to the wrapped writer, which reports 0.
  EXPECT_EQ(w.Status(), 0);
  w.WriteHeader(201);
  w.WriteHeader(500);
  w.Write("abc");
  // The 500 was dropped, and Write did not send a second status because 201 was already out.
  EXPECT_THAT(calls.statuses, ElementsAre(201));
  EXPECT_EQ(w.recorded_status(), 201);
  EXPECT_EQ(w.Status(), 201);
  EXPECT_EQ(w.bytes_written(), 3u);
}

TEST(ResponseWriter, FlushAndStreamsPassThrough) {
  CallLog calls;
  ResponseWriter w(calls);
  w.Header().Set("Content-Type", "text/event-stream");
  w.Flush();
  auto stream = w.StartStream({});
  ASSERT_TRUE(stream.has_value());
  (*stream)->Send(std::string("data: x\n\n"));
  EXPECT_EQ(calls.flushes, 1);
  EXPECT_EQ(calls.inner.Header().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(calls.inner.Stream()->Text(), "data: x\n\n");
  EXPECT_TRUE(w.wrote_header());
  // Nothing here called WriteHeader; StartStream itself marks the header as written and records
  // 200.
  EXPECT_EQ(w.recorded_status(), 200);
}

}  // namespace
}  // namespace korvane::middleware
