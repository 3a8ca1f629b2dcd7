/*
 * Checks the exact bytes the answer writers produce, using a recorder in place of a connection.
 * Requests are built with or without identifiers in their context, and bodies are compared as
 * whole strings after the changing timestamp has been checked and swapped for a fixed letter.
 * Whole-string comparison also pins key order, escaping and the final line break.
 */
#include "pkg/httpresponse/writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/httpcontext/httpcontext.h"
#include "pkg/http/testing/recorder.h"

namespace korvane::httpresponse {
namespace {

using nlohmann::ordered_json;

http::Request RequestWithIDs(std::string request_id, std::string trace_id) {
  http::Request req = http::testing::NewRequest("GET", "/x");
  // The inner call's context feeds the outer one, so the request ends up with both identifiers.
  req.ctx = httpcontext::SetTraceID(httpcontext::SetRequestID(req.ctx, std::move(request_id)), std::move(trace_id));
  return req;
}

// The body with its timestamp replaced by "T", after checking the timestamp
// is RFC 3339 UTC at whole seconds.
std::string WithoutTimestamp(std::string body) {
  constexpr std::string_view kKey = R"("timestamp":")";
  // Each 'd' stands for one digit; other characters must match literally.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  size_t at = body.find(kKey);
  EXPECT_NE(at, std::string::npos) << body;
  // EXPECT_NE records the failure but does not stop, so the missing key needs this return before
  // the position is used.
  if (at == std::string::npos) return body;
  at += kKey.size();
  std::string_view stamp = std::string_view(body).substr(at, kShape.size());
  // The quote right after the shape rules out longer forms, such as fractions of a second before
  // the Z.
  bool shaped = stamp.size() == kShape.size() && body.size() > at + kShape.size() && body[at + kShape.size()] == '"';
  for (size_t i = 0; shaped && i < kShape.size(); ++i) {
    shaped = kShape[i] == 'd' ? (stamp[i] >= '0' && stamp[i] <= '9') : stamp[i] == kShape[i];
  }
  EXPECT_TRUE(shaped) << body;
  return body.substr(0, at) + "T" + body.substr(at + kShape.size());
}

TEST(WriterTest, SuccessEnvelopeKeepsKeyOrder) {
  http::Request req = RequestWithIDs("req-1", "trace-1");
  http::testing::ResponseRecorder rec;
  // A braced list of pairs that each start with a string becomes a JSON object, and ordered_json
  // keeps "status" ahead of "service".
  Created(rec, req, {{"status", "ok"}, {"service", "korvane"}});

  EXPECT_EQ(rec.Code(), 201);
  EXPECT_EQ(rec.Header().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(WithoutTimestamp(rec.Body()),
            R"({"data":{"status":"ok","service":"korvane"},"meta":{"request_id":"req-1","trace_id":"trace-1","timestamp":"T"}})"
            "\n");
}

TEST(WriterTest, MetaLeavesOutIdentifiersThatWereNeverSet) {
  http::testing::ResponseRecorder rec;
  // An empty array is a value, not null, so "data" is written as [].
  OK(rec, http::testing::NewRequest("GET", "/x"), ordered_json::array());
  EXPECT_EQ(WithoutTimestamp(rec.Body()), R"({"data":[],"meta":{"timestamp":"T"}})"
                                          "\n");

  http::testing::ResponseRecorder null_data;
  // A default ordered_json is null, so "data" disappears and only "meta" is left.
  Accepted(null_data, http::testing::NewRequest("GET", "/x"), ordered_json());
  EXPECT_EQ(null_data.Code(), 202);
  EXPECT_EQ(WithoutTimestamp(null_data.Body()), R"({"meta":{"timestamp":"T"}})"
                                                "\n");
}

TEST(WriterTest, ErrorEnvelopeWithAndWithoutDetails) {
  // An empty trace identifier is left out just like one that was never set.
  http::Request req = RequestWithIDs("req-1", "");
  http::testing::ResponseRecorder plain;
  Unauthorized(plain, req, "authentication required");
  EXPECT_EQ(plain.Code(), 401);
  EXPECT_EQ(WithoutTimestamp(plain.Body()),
            R"({"error":{"code":"UNAUTHORIZED","message":"authentication required"},"meta":{"request_id":"req-1","timestamp":"T"}})"
            "\n");

  http::testing::ResponseRecorder detailed;
  ordered_json details = ordered_json::array();
  // details is an array, so each call appends one whole object built from the two pairs.
  details.push_back({{"field", "email"}, {"message", "email is required"}});
  details.push_back({{"field", "password"}, {"message", "password must be at least 8 characters"}});
  WriteError(detailed, req, 400, "VALIDATION_ERROR", "validation failed", details);
  EXPECT_EQ(WithoutTimestamp(detailed.Body()),
            R"({"error":{"code":"VALIDATION_ERROR","message":"validation failed","details":[)"
            R"({"field":"email","message":"email is required"},)"
            R"({"field":"password","message":"password must be at least 8 characters"}]},)"
            R"("meta":{"request_id":"req-1","timestamp":"T"}})"
            "\n");
}

TEST(WriterTest, StringsAreHTMLSafeAndValidUTF8) {
  // The request identifier may come from a client header.
  http::Request req = RequestWithIDs("<id>\"\n", "t\xff");
  http::testing::ResponseRecorder rec;
  ordered_json data;
  data["html"] = "<b>Tom & Jerry</b>";
  data["separators"] = "a\u2028b\u2029c";
  // C3 opens a two-byte sequence, but "y" cannot continue it. Only C3 is replaced and the "y"
  // survives.
  data["broken"] = "x\xC3y";
  // Keys have to be escaped in the same way as values.
  data["<key>"] = 1;
  JSON(rec, req, 200, data);

  EXPECT_EQ(WithoutTimestamp(rec.Body()),
            R"({"data":{"html":"\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e","separators":"a\u2028b\u2029c",)"
            "\"broken\":\"x\xEF\xBF\xBDy\",\"\\u003ckey\\u003e\":1},"
            R"("meta":{"request_id":"\u003cid\u003e\"\n","trace_id":")"
            "t\xEF\xBF\xBD"
            R"(","timestamp":"T"}})"
            "\n");
  // What was written parses back to the original text.
  ordered_json parsed = ordered_json::parse(rec.Body());
  EXPECT_EQ(parsed["data"]["html"], "<b>Tom & Jerry</b>");
  EXPECT_EQ(parsed["meta"]["request_id"], "<id>\"\n");
}

TEST(WriterTest, NoContentHasNoBody) {
  http::testing::ResponseRecorder rec;
  NoContent(rec, http::testing::NewRequest("DELETE", "/x"));
  EXPECT_EQ(rec.Code(), 204);
  EXPECT_EQ(rec.Body(), "");
  // NoContent does not pass through the shared envelope writer, so no content type is set either.
  EXPECT_FALSE(rec.Header().Has("Content-Type"));
}

}  // namespace
}  // namespace korvane::httpresponse
