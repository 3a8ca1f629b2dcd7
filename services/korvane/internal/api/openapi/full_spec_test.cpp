// The complete API description: it describes exactly the routes the route
// table registers (a new route without a description fails here), it lints
// clean with Redocly's recommended rules, an independent validator accepts
// it, and a small client written against the TypeScript types
// openapi-typescript makes from it type-checks under `tsc --strict` (the
// tools under test/openapi, run with node; skipped where they are missing).
// The answers themselves are checked against it by the scripted session in
// test/e2e/api_description_test.cpp.
#include "services/korvane/internal/api/openapi/full_spec.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/app/app.h"
#include "pkg/httprouter/router.h"
#include "pkg/openapi/reference_page.h"
#include "services/korvane/internal/adapter/memory/attempt_budget.h"
#include "services/korvane/internal/adapter/memory/credential_store.h"
#include "services/korvane/internal/api/route_table_fixture.h"
#include "test/support/node_script.h"

namespace korvane::api::openapi {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json Document() {
  Result<std::string> text = BuildFullSpec().JSON();
  EXPECT_TRUE(text) << text.error().message();
  return json::parse(text.value_or("{}"));
}

// The routes the route table registers, as "<method> <path>" with the
// description's spelling: a "*" tail is the parameter {objectPath}, and a
// route of every method is listed as "any".
std::set<std::string> RegisteredRoutes() {
  auto users = *adapter::memory::NewUserRepository({}, {.bcrypt_cost = 4});
  auto sessions = std::make_shared<adapter::memory::SessionRepository>();
  auto auth = std::make_shared<service::AuthService>(
      users, sessions, std::make_shared<adapter::memory::CredentialStore>(users, sessions),
      std::make_shared<adapter::memory::AuthCodeRepository>(), std::make_shared<adapter::memory::AttemptBudget>(),
      std::make_shared<testing::RecordingEmailSender>(), true, testing::kSecret, logging::Logger(),
      service::AuthServiceOptions{.bcrypt_cost = 4});
  app::App server("korvane", testing::LocalSettings("development"));
  Dependencies deps = testing::InMemoryDependencies(auth, std::make_shared<realtime::SSEHub>(logging::Logger()));
  deps.serve_storage = [](http::ResponseWriter&, http::Request&) {};
  EXPECT_FALSE(RegisterRoutes(server, deps));
  std::set<std::string> routes;
  for (const httprouter::RouteInfo& route : server.router().Routes()) {
    std::string path = route.pattern;
    if (path.ends_with("/*")) path = path.substr(0, path.size() - 1) + "{objectPath}";
    std::string method = route.method.empty() ? "any" : route.method;
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    routes.insert(method + " " + path);
  }
  return routes;
}

// The routes a client calls that the description leaves to other pages:
// the published description and its documentation redirect, the reference
// page, and the development e-mail previews.
bool OutsideTheDescription(const std::string& route) {
  for (const char* path : {" /openapi.json", " /docs", " /reference", " /dev/emails"}) {
    if (route.find(path) != std::string::npos) return true;
  }
  return false;
}

TEST(FullSpecTest, DescribesExactlyTheRegisteredRoutes) {
  json d = Document();
  std::set<std::string> described;
  for (const auto& [path, item] : d["paths"].items()) {
    for (const auto& [method, op] : item.items()) described.insert(method + " " + path);
  }
  std::set<std::string> registered = RegisteredRoutes();
  ASSERT_GT(registered.size(), 40u);
  for (const std::string& route : registered) {
    if (OutsideTheDescription(route)) continue;
    if (route.starts_with("any ")) {
      // A route of every method (the event stream, the store's files) is
      // described by the methods a client uses, GET at least.
      EXPECT_TRUE(described.count("get " + route.substr(4))) << "registered but not described: " << route;
      continue;
    }
    EXPECT_TRUE(described.count(route)) << "registered but not described: " << route;
  }
  for (const std::string& route : described) {
    std::string any = "any " + route.substr(route.find(' ') + 1);
    EXPECT_TRUE(registered.count(route) || registered.count(any)) << "described but not registered: " << route;
  }
}

TEST(FullSpecTest, EveryOperationIsNamedTaggedAndSecuredAsItsAccess) {
  json d = Document();
  std::set<std::string> tags, ids;
  for (const json& tag : d["tags"]) tags.insert(tag["name"]);
  EXPECT_EQ(d["security"], json::parse(R"([{"liveSession": []}])"));
  for (const auto& [path, item] : d["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      SCOPED_TRACE(method + " " + path);
      EXPECT_TRUE(ids.insert(op["operationId"].get<std::string>()).second) << "operationId used twice";
      ASSERT_EQ(op["tags"].size(), 1u);
      EXPECT_TRUE(tags.count(op["tags"][0])) << op["tags"];
      if (!op["security"].empty()) {
        EXPECT_TRUE(op["responses"].contains("401")) << "a token route answers 401";
      }
    }
  }
  // Spot checks of the access rules the route table applies.
  auto security = [&](const char* path, const char* method) { return d["paths"][path][method]["security"]; };
  EXPECT_EQ(security("/api/korvane/auth/login", "post"), json::array());
  EXPECT_EQ(security("/api/korvane/auth/refresh", "post"), json::parse(R"([{"bearerToken": []}])"));
  EXPECT_EQ(security("/api/korvane/auth/me", "get"), json::parse(R"([{"liveSession": []}])"));
  EXPECT_EQ(security("/api/korvane/examples", "post"), json::parse(R"([{"bearerToken": []}, {}])"));
}

TEST(FullSpecTest, RequestBodiesCarryTheHandlersBounds) {
  json schemas = Document()["components"]["schemas"];
  EXPECT_EQ(schemas["RegisterRequest"]["properties"]["password"]["minLength"], 8);
  EXPECT_EQ(schemas["RegisterRequest"]["required"], json::parse(R"(["email", "password"])"));
  EXPECT_EQ(schemas["RegisterRequest"]["properties"]["email"]["format"], "email");
  EXPECT_EQ(schemas["OTPVerifyRequest"]["properties"]["code"]["maxLength"], 6);
  EXPECT_EQ(schemas["CreatePersonaRequest"]["properties"]["gender"]["enum"],
            json::parse(R"(["woman", "man", "non_binary"])"));
  EXPECT_EQ(schemas["CreateAlbumRequest"]["properties"]["shots"]["maxItems"], 20);
  EXPECT_FALSE(schemas["CreateAlbumRequest"]["properties"]["shots"]["items"].contains("required"))
      << "the entries of the list are not validated";
  EXPECT_EQ(schemas["CreateAlbumRequest"]["properties"]["templateSet"]["enum"],
            json::parse(R"(["", "portrait", "product", "character"])"));
  EXPECT_EQ(schemas["GenerateVideoRequest"]["properties"]["aspectRatio"]["enum"], json::parse(R"(["", "16:9", "9:16"])"));
  EXPECT_EQ(schemas["InitUploadRequest"]["properties"]["contentType"]["enum"].size(), 13u);
  EXPECT_EQ(schemas["Persona"]["properties"]["status"]["enum"],
            json::parse(R"(["pending", "generating", "complete", "failed"])"));
  EXPECT_EQ(schemas["ErrorEnvelope"]["properties"]["error"]["properties"]["details"]["type"], "array");
}

TEST(FullSpecTest, ReferencePageIsSelfContainedAndNamesEveryOperation) {
  json d = Document();
  std::string page = ::korvane::openapi::ReferencePage(d);
  for (const char* outside : {"<script", "src=", "<link", "href=\"http", "url(", "@import"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
  for (const auto& [path, item] : d["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      std::string upper = method;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_NE(page.find("<code>" + upper + " " + path + "</code>"), std::string::npos) << upper << " " << path;
    }
  }
}

// The tools under test/openapi.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    for (const char* package : {"@redocly/cli", "openapi-typescript", "typescript", "@apidevtools/swagger-parser"}) {
      if (!fs::exists(dir_ / "node_modules" / package)) GTEST_SKIP() << "run npm ci in " << dir_.string();
    }
    text_ = BuildFullSpec().JSON().value_or("{}");
  }

  json Run(const char* script) {
    auto out = testsupport::RunNodeScript(dir_ / script, text_);
    EXPECT_TRUE(out) << out.error().message();
    json verdict = json::parse(out.value_or(""), nullptr, false);
    EXPECT_FALSE(verdict.is_discarded()) << "node answered: " << out.value_or("");
    return verdict;
  }

  const fs::path dir_ = KORVANE_OPENAPI_CHECK_DIR;
  std::string text_;
};

TEST_F(ToolTest, LintsCleanWithTheRecommendedRules) {
  json verdict = Run("lint.mjs");
  EXPECT_EQ(verdict["errors"], 0) << verdict["problems"].dump(2);
  EXPECT_EQ(verdict["warnings"], 0) << verdict["problems"].dump(2);
}

TEST_F(ToolTest, IndependentValidatorAcceptsIt) {
  json verdict = Run("validate.mjs");
  EXPECT_EQ(verdict["ok"], true) << verdict.dump();
}

TEST_F(ToolTest, TypedClientCompilesUnderStrictTypeScript) {
  json verdict = Run("typescript.mjs");
  EXPECT_EQ(verdict["ok"], true) << verdict.value("output", verdict.dump());
}

}  // namespace
}  // namespace korvane::api::openapi
