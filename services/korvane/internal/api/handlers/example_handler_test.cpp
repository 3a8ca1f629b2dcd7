/*
 * Tests the example endpoints as a client sees them: a request passes the router, Endpoint, the
 * handler and the service down to an in-memory repository, and the checks read the status and JSON
 * that come back. Each test gets a new fixture, hence an empty store and a clock at the same
 * starting time. Do sends one request and Create is a shorthand over it. The error mapping is
 * tested apart, without HTTP.
 */
#include "services/korvane/internal/api/handlers/example_handler.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httperror/http_error.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/httprouter/router.h"
#include "services/korvane/internal/adapter/memory/example_repository.h"
#include "services/korvane/internal/api/endpoint.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::api::handlers {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Well formed, so it passes the format check and the lookup itself has to fail.
constexpr const char* kUnknownID = "6f1c1f0e-8d5a-4f7b-9c1e-2a3b4c5d6e7f";

// Takes a piece of text and not a char, because "ü" is two bytes in UTF-8 and the fill constructor
// of std::string repeats single bytes.
std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MapExampleErrorTest, DomainErrorsBecomeClientErrors) {
  struct Case {
    Error err;
    int status;
    const char* code;
    const char* message;
  };
  // The wrapped entry shows that added context neither hides the error from the mapping nor shows
  // up in the message.
  const Case cases[] = {
      {domain::ErrExampleNotFound, 404, "NOT_FOUND", "example not found"},
      {errors::Wrap("get: {}", domain::ErrExampleNotFound), 404, "NOT_FOUND", "example not found"},
      {domain::ErrDuplicateExample, 409, "CONFLICT", "example with this name already exists"},
      {domain::ErrInvalidExampleName, 400, "BAD_REQUEST", "invalid example name"},
  };
  for (const Case& c : cases) {
    Error mapped = MapExampleError(c.err);
    const httperror::HTTPError* got = httperror::AsHTTPError(mapped);
    // An ASSERT, because the lines below dereference the pointer.
    ASSERT_NE(got, nullptr) << c.err.message();
    EXPECT_EQ(got->status(), c.status) << c.err.message();
    EXPECT_EQ(got->code(), c.code) << c.err.message();
    EXPECT_EQ(got->message(), c.message) << c.err.message();
  }
  Error other = errors::New("store unavailable");
  EXPECT_EQ(MapExampleError(other), other) << "unknown errors pass unchanged";
}

// One answer in two forms: raw for exact text and key order, body for lookups. The body stays null
// when the response has no content.
struct Reply {
  int status = 0;
  std::string raw;
  json body;
};

// The five endpoints on a router, as the route table mounts them, over an
// in-memory store and a clock the test moves.
class ExampleHandlerTest : public ::testing::Test {
 protected:
  ExampleHandlerTest() {
    // The lambda reads now_ at each call, so a test moves the service's time by changing now_. It
    // captures this, which works because the router that holds the handler is a member of the same
    // fixture.
    auto service = std::make_shared<const service::ExampleService>(
        std::make_shared<adapter::memory::ExampleRepository>(), logging::Logger(), [this] { return now_; });
    auto handler = std::make_shared<const Example>(service, logging::Logger());
    router_.Get("/examples", Endpoint(handler, &Example::List));
    // The name in braces must stay "id", the path parameter the handler asks for.
    router_.Get("/examples/{id}", Endpoint(handler, &Example::Get));
    router_.Post("/examples", Endpoint(handler, &Example::Create));
    router_.Put("/examples/{id}", Endpoint(handler, &Example::Update));
    router_.Delete("/examples/{id}", Endpoint(handler, &Example::Delete));
  }

  Reply Do(std::string_view method, std::string_view target, std::string body = "") {
    http::testing::ResponseRecorder rec;
    auto req = http::testing::NewRequest(method, target, std::move(body));
    router_.ServeHTTP(rec, req);
    Reply reply{rec.Code(), rec.Body(), json()};
    // A 204 has no body, and parsing empty text would throw.
    if (!rec.Body().empty()) reply.body = json::parse(rec.Body());
    return reply;
  }

  // Always sends a description, even an empty one; a test that needs the field missing has to
  // write its body by hand and use Do.
  Reply Create(std::string_view name, std::string_view description = "") {
    return Do("POST", "/examples", json{{"name", name}, {"description", description}}.dump());
  }

  std::chrono::system_clock::time_point now_{seconds(1'700'000'000)};  // 2023-11-14T22:13:20Z
  httprouter::Router router_;
};

TEST_F(ExampleHandlerTest, EmptyStoreListsAsEmptyArray) {
  Reply list = Do("GET", "/examples");
  EXPECT_EQ(list.status, 200);
  // The type is checked first because a null json value also counts as empty, so the next check
  // alone would accept null.
  ASSERT_TRUE(list.body["data"].is_array()) << list.raw;
  EXPECT_TRUE(list.body["data"].empty());
}

TEST_F(ExampleHandlerTest, CreateAnswersTheRecordAndRefusesDuplicateNames) {
  Reply created = Create("Widget");
  ASSERT_EQ(created.status, 201) << created.raw;
  const json& data = created.body["data"];
  std::vector<std::string> keys;
  // The body in Reply has sorted keys, so the raw text is parsed again with the type that keeps
  // their order.
  auto ordered = nlohmann::ordered_json::parse(created.raw);
  for (const auto& item : ordered["data"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "created_at", "updated_at"}))
      << "keys in the answer's order";
  EXPECT_EQ(data["description"], "");
  EXPECT_EQ(data["created_at"], "2023-11-14T22:13:20Z");
  // Reading the record back by its id must give exactly what the creation answered.
  EXPECT_EQ(Do("GET", "/examples/" + data["id"].get<std::string>()).body["data"], data);

  Reply duplicate = Create("Widget");
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.body["error"]["code"], "CONFLICT");
  EXPECT_EQ(duplicate.body["error"]["message"], "example with this name already exists");
  EXPECT_EQ(Create("widget").status, 201) << "names differing in letter case are distinct";
  // The two are "Widget" and "widget"; the refused duplicate left nothing behind.
  EXPECT_EQ(Do("GET", "/examples").body["data"].size(), 2u);
}

TEST_F(ExampleHandlerTest, NameLengthIsCheckedInCharacters) {
  // One character over the limit of 100. Body validation refuses it, hence a code other than the
  // BAD_REQUEST of an invalid name from the service.
  Reply too_long = Create(Repeat("a", 101));
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.body["error"]["code"], "VALIDATION_ERROR");
  ASSERT_EQ(too_long.body["error"]["details"].size(), 1u) << too_long.raw;
  EXPECT_EQ(too_long.body["error"]["details"][0]["field"], "name");

  // Passes only if the limit counts characters, as a byte count of 200 would be refused.
  std::string hundred = Repeat("ü", 100);  // 200 bytes
  Reply accepted = Create(hundred);
  ASSERT_EQ(accepted.status, 201) << accepted.raw;
  EXPECT_EQ(accepted.body["data"]["name"], hundred);
}

TEST_F(ExampleHandlerTest, IdMustBeAUUIDAndKnown) {
  struct Case {
    const char* method;
    std::string body;
  };
  // The PUT needs a valid body; otherwise validation would answer 400 before the unknown id is
  // looked up.
  const std::string update = json{{"name", "x"}}.dump();
  for (const Case& c : {Case{"GET", ""}, Case{"PUT", update}, Case{"DELETE", ""}}) {
    Reply malformed = Do(c.method, "/examples/not-a-uuid", c.body);
    EXPECT_EQ(malformed.status, 400) << c.method;
    EXPECT_EQ(malformed.body["error"]["message"], "invalid id format") << c.method;

    Reply unknown = Do(c.method, std::string("/examples/") + kUnknownID, c.body);
    EXPECT_EQ(unknown.status, 404) << c.method;
    EXPECT_EQ(unknown.body["error"]["code"], "NOT_FOUND") << c.method;
    EXPECT_EQ(unknown.body["error"]["message"], "example not found") << c.method;
  }
}

TEST_F(ExampleHandlerTest, UpdateKeepsCreationTimeAndReplacesBothFields) {
  std::string id = Create("Original", "described").body["data"]["id"];
  std::string other = Create("Other").body["data"]["id"];
  std::string path = "/examples/" + id;

  // Moves the clock from 22:13:20 to 23:13:20, which only updated_at may follow.
  now_ += seconds(3600);
  // Keeps the record's own name, which must not count as a duplicate of itself.
  Reply same_name = Do("PUT", path, R"({"name": "Original"})");
  ASSERT_EQ(same_name.status, 200) << same_name.raw;
  EXPECT_EQ(same_name.body["data"]["created_at"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(same_name.body["data"]["updated_at"], "2023-11-14T23:13:20Z");
  EXPECT_EQ(same_name.body["data"]["description"], "") << "a missing description clears it";

  Reply taken = Do("PUT", path, R"({"name": "Other"})");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body["error"]["message"], "example with this name already exists");
  // The refused rename must leave the other record as it was.
  EXPECT_EQ(Do("GET", "/examples/" + other).body["data"]["name"], "Other");
}

TEST_F(ExampleHandlerTest, DeleteTwice) {
  std::string path = "/examples/" + Create("Doomed").body["data"]["id"].get<std::string>();
  Reply first = Do("DELETE", path);
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.raw, "");
  // The second delete is a 404 and not another 204, and reading the record agrees.
  EXPECT_EQ(Do("DELETE", path).status, 404);
  EXPECT_EQ(Do("GET", path).status, 404);
}

}  // namespace
}  // namespace korvane::api::handlers
