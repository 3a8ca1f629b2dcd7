/*
 * Drives the persona endpoints through a router, with the real service over an in-memory
 * repository. Do sends each request as the same signed-in user and returns the status with the
 * body, both raw and parsed. Personas stay in the repository for the length of one test, so a test
 * can create some and then read or page through them. Time comes from the fixture's own clock,
 * which makes order and timestamps predictable.
 */
#include "services/korvane/internal/api/handlers/persona_handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/context.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/httprouter/router.h"
#include "services/korvane/internal/adapter/memory/persona_repository.h"
#include "services/korvane/internal/api/endpoint.h"

namespace korvane::api::handlers {
namespace {

using nlohmann::json;

struct Reply {
  int status = 0;
  // Kept next to the parsed body because json sorts its keys; the key order can only be checked
  // from the raw text.
  std::string raw;
  json body;
};

// The three endpoints on a router over an in-memory repository, without a
// job queue (creation then only logs the missing job).
class PersonaHandlerTest : public ::testing::Test {
 protected:
  PersonaHandlerTest() {
    // The clock moves a millisecond on each reading, so personas created in a row get rising times
    // and newest-first is well defined.
    auto service = std::make_shared<const service::PersonaService>(repo_, nullptr, nullptr, logging::Logger(),
                                                                   [this] { return now_ += std::chrono::milliseconds(1); });
    auto handler = std::make_shared<const Persona>(service, logging::Logger());
    router_.Post("/personas", Endpoint(handler, &Persona::Create));
    router_.Get("/personas", Endpoint(handler, &Persona::List));
    router_.Get("/personas/{id}", Endpoint(handler, &Persona::Get));
  }

  Reply Do(std::string_view method, std::string_view target, std::string body = "") {
    http::testing::ResponseRecorder rec;
    auto req = http::testing::NewRequest(method, target, std::move(body));
    req.ctx = auth::SetUser(req.ctx, auth::User{.id = "usr_1"});
    router_.ServeHTTP(rec, req);
    Reply reply{rec.Code(), rec.Body(), json()};
    // An empty body leaves a null value, and one that is not JSON gives a discarded value instead
    // of throwing.
    if (!rec.Body().empty()) reply.body = json::parse(rec.Body(), nullptr, false);
    return reply;
  }

  // As members, the repository and the time are initialised before the constructor body runs,
  // which passes both on to the service.
  std::shared_ptr<adapter::memory::PersonaRepository> repo_ = std::make_shared<adapter::memory::PersonaRepository>();
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'700'000'000)};
  httprouter::Router router_;
};

TEST_F(PersonaHandlerTest, CreateAnswers202WithThePendingRecord) {
  Reply created = Do("POST", "/personas", R"({"description":"a calm violinist from oslo","gender":"woman"})");
  ASSERT_EQ(created.status, 202) << created.raw;
  std::vector<std::string> keys;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(created.raw);
  for (const auto& item : ordered["data"].items()) keys.push_back(item.key());
  // The optional fields, spec_json and the three image URLs, are missing here because a pending
  // persona has none of them set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "handle", "gender", "description", "tags", "image_urls",
                                            "video_urls", "status", "created_at"}));
  const json& data = created.body["data"];
  EXPECT_EQ(data["status"], "pending");
  // Without a custom name, the name comes from the first three words of the description,
  // capitalised; the handle has the same words in lower case, followed by a suffix.
  EXPECT_EQ(data["name"], "A Calm Violinist");
  EXPECT_TRUE(data["handle"].get<std::string>().starts_with("a_calm_violinist_"));
  EXPECT_EQ(data["tags"], json::array());
  // The clock has already moved by milliseconds, but the answer has whole seconds, so the start
  // time shows unchanged.
  EXPECT_EQ(data["created_at"], "2023-11-14T22:13:20Z");

  Reply got = Do("GET", "/personas/" + data["id"].get<std::string>());
  ASSERT_EQ(got.status, 200) << got.raw;
  EXPECT_EQ(got.body["data"], data);
}

TEST_F(PersonaHandlerTest, CreateValidation) {
  // In order: 2 characters where 3 are needed, 1001 where 1000 are allowed, a gender outside the
  // list, no gender, and JSON that breaks off.
  const std::vector<std::string> bad = {
      R"({"description":"ab","gender":"woman"})",
      std::string(R"({"description":")") + std::string(1001, 'x') + R"(","gender":"woman"})",
      R"({"description":"a calm violinist","gender":"female"})",
      R"({"description":"a calm violinist"})",
      R"({"description":)",
  };
  for (const std::string& body : bad) {
    Reply reply = Do("POST", "/personas", body);
    EXPECT_EQ(reply.status, 400) << body << " -> " << reply.raw;
  }
  // Exactly 1000 characters is still accepted, as is the minimum of 3 in the next check, where the
  // custom name is only blanks.
  EXPECT_EQ(Do("POST", "/personas", std::string(R"({"description":")") + std::string(1000, 'x') +
                                        R"(","gender":"non_binary"})")
                .status,
            202);
  EXPECT_EQ(Do("POST", "/personas", R"({"description":"abc","gender":"man","custom_name":"   "})").status, 202);
  // Bytes that are not UTF-8 are read as U+FFFD, never stored raw.
  Reply broken = Do("POST", "/personas", "{\"description\":\"caf\xff\xfe\",\"gender\":\"woman\"}");
  ASSERT_EQ(broken.status, 202) << broken.raw;
  // Each of the two bad bytes becomes a U+FFFD of its own.
  EXPECT_EQ(broken.body["data"]["description"], "caf\uFFFD\uFFFD");
  EXPECT_EQ(broken.body["data"]["handle"].get<std::string>().substr(0, 4), "caf_");
}

TEST_F(PersonaHandlerTest, ListPagingAndNotFound) {
  // 105 personas are more than the largest page of 100, so both the cap and a short last page can
  // be seen.
  for (int i = 0; i < 105; ++i) {
    ASSERT_EQ(Do("POST", "/personas", R"({"description":"p q r","gender":"man","custom_name":"P )" +
                                          std::to_string(i) + R"("})")
                  .status,
              202);
  }
  // A limit of 500 is cut to 100, while "abc", "-1" and "5x" give the default of 20; trailing text
  // makes the whole number unreadable here. Skipping 100 of 105 leaves 5, and an offset past the
  // end gives an empty list with status 200.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 20}, {"?limit=500", 100}, {"?limit=abc", 20}, {"?limit=7&offset=100", 5},
      {"?offset=200", 0}, {"?limit=-1", 20}, {"?limit=5x", 20}};
  for (const auto& [query, want] : cases) {
    Reply list = Do("GET", "/personas" + query);
    ASSERT_EQ(list.status, 200) << query;
    EXPECT_EQ(list.body["data"].size(), want) << query;
  }
  // Counting starts at 0, so the last and newest persona is "P 104".
  EXPECT_EQ(Do("GET", "/personas?limit=1").body["data"][0]["name"], "P 104");

  // An id that is not even a UUID is treated as unknown and answers 404, not 400.
  Reply missing = Do("GET", "/personas/not-a-uuid");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"]["message"], "persona not found");
}

}  // namespace
}  // namespace korvane::api::handlers
