// The published API description: its fixed content, the served copy, an
// independent validator's verdict (swagger-parser under node, see
// test/openapi), and a contract check that drives the example endpoints from
// the document itself, so that the description and the handlers cannot drift
// apart.
#include "services/korvane/internal/api/openapi/service_spec.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/app/app.h"
#include "pkg/app/handler.h"
#include "pkg/auth/jwt.h"
#include "pkg/auth/middleware.h"
#include "pkg/http/testing/client.h"
#include "pkg/httprouter/router.h"
#include "services/korvane/internal/adapter/memory/example_repository.h"
#include "services/korvane/internal/api/handlers/example_handler.h"
#include "test/support/node_script.h"

namespace korvane::api::openapi {
namespace {

namespace doc = ::korvane::openapi;
using nlohmann::json;
using std::chrono::seconds;

// Goes through the printed text instead of inspecting the spec object, so the tests see what a
// client would parse. If printing fails, the expectation records it and the caller gets an empty
// object, which keeps the parse itself from throwing.
json Document() {
  Result<std::string> text = BuildSpec().JSON();
  EXPECT_TRUE(text) << text.error().message();
  return json::parse(text.value_or("{}"));
}

// Joins the keys with a space after each, the last included, so the expected strings end in a
// space. The json type keeps its keys sorted, which makes the result independent of the order of
// insertion: {"b": 1, "a": 2} gives "a b ".
std::string Keys(const json& object) {
  std::string out;
  for (const auto& item : object.items()) out += item.key() + " ";
  return out;
}

TEST(ServiceSpecTest, TopLevelCounts) {
  json d = Document();
  EXPECT_EQ(d["openapi"], "3.0.3");
  EXPECT_EQ(d["info"], json::parse(R"({"title": "korvane API", "version": "1.0.0",
                                       "description": "REST API for the korvane service"})"));
  // A top-level security entry would apply to every operation without its own, turning the health
  // check and the example reads into protected routes on paper.
  EXPECT_FALSE(d.contains("servers"));
  EXPECT_FALSE(d.contains("security"));
  EXPECT_EQ(d["tags"], json::parse(R"([
      {"name": "Health", "description": "Service health endpoints"},
      {"name": "Examples", "description": "Example CRUD endpoints"},
      {"name": "Personas", "description": "AI persona generation and management"}])"));
  // Compares the full list of names, so an added component fails here as well as a missing one.
  // ComponentSchemas relies on this, since it looks only at the schemas it expects.
  EXPECT_EQ(Keys(d["components"]["schemas"]),
            "CreateExampleRequest CreatePersonaRequest Example Persona UpdateExampleRequest ");
  EXPECT_EQ(d["components"]["securitySchemes"], json::parse(R"({"bearer": {"type": "http", "scheme": "bearer",
      "bearerFormat": "JWT", "description": "JWT authentication token"}})"));
  EXPECT_EQ(Keys(d["paths"]),
            "/api/korvane/examples /api/korvane/examples/{id} /api/korvane/health /api/korvane/personas "
            "/api/korvane/personas/{id} ");
  // Counts the methods under each path: 2 for the example list, 3 for one example, 1 for health, 2
  // for the persona list and 1 for one persona make 9. The Operations test walks only its own
  // rows, so this total is what reveals an operation that has no row there.
  size_t operations = 0;
  for (const auto& item : d["paths"].items()) operations += item.value().size();
  EXPECT_EQ(operations, 9u);
  // Two separately built documents must print the same bytes, so nothing in the text may depend on
  // time, addresses or an unstable order.
  EXPECT_EQ(BuildSpec().JSON().value(), BuildSpec().JSON().value()) << "the text is stable";
}

// Pins each component schema in full. The keywords and texts are spelled out as JSON, so a changed
// bound, description or required list in the builder has to be repeated here on purpose.
TEST(ServiceSpecTest, ComponentSchemas) {
  json schemas = Document()["components"]["schemas"];
  // The identifier and timestamp schemas come from the library's own helpers. Their exact keywords
  // are therefore not fixed by this test, only the fact that the fields use them.
  const json uuid = doc::UUID().json();
  const json date_time = doc::DateTime().json();
  // Takes the schema by value, so the shared `uuid` and `date_time` stay unchanged from one use to
  // the next.
  auto with = [](json schema, const char* description) {
    schema["description"] = description;
    return schema;
  };
  json expected = json::parse(R"({
    "Example": {"type": "object", "required": ["id", "name"], "properties": {
      "name": {"type": "string", "description": "Name of the example", "example": "My Example"},
      "description": {"type": "string", "description": "Optional description", "example": "A description"}}},
    "CreateExampleRequest": {"type": "object", "required": ["name"], "properties": {
      "name": {"type": "string", "minLength": 1, "maxLength": 100, "description": "Name of the example"},
      "description": {"type": "string", "maxLength": 500, "description": "Optional description"}}},
    "UpdateExampleRequest": {"type": "object", "properties": {
      "name": {"type": "string", "minLength": 1, "maxLength": 100, "description": "Updated name"},
      "description": {"type": "string", "maxLength": 500, "description": "Updated description"}}},
    "Persona": {"type": "object", "required": ["id", "name", "handle", "gender", "description", "status"],
      "properties": {
        "name": {"type": "string", "description": "Persona display name"},
        "handle": {"type": "string", "description": "Unique URL-safe handle"},
        "gender": {"type": "string", "description": "Gender identity"},
        "description": {"type": "string", "description": "Natural-language persona concept"},
        "tags": {"type": "array", "items": {"type": "string"}, "description": "Tags"},
        "spec_json": {"type": "object", "properties": {}, "required": [""],
                      "description": "Generated persona specification"},
        "anchor_url": {"type": "string", "description": "Anchor image URL"},
        "avatar_url": {"type": "string", "description": "Avatar image URL"},
        "banner_url": {"type": "string", "description": "Banner image URL"},
        "image_urls": {"type": "array", "items": {"type": "string"}, "description": "Gallery image URLs"},
        "video_urls": {"type": "array", "items": {"type": "string"}, "description": "Video URLs"},
        "status": {"type": "string", "description": "Generation status: pending, then generating, then ready or failed"}}},
    "CreatePersonaRequest": {"type": "object", "required": ["description", "gender"], "properties": {
      "description": {"type": "string", "minLength": 3, "maxLength": 1000,
                      "description": "Natural-language persona concept"},
      "gender": {"type": "string", "description": "Gender identity: woman, man, or non_binary"},
      "custom_name": {"type": "string", "description": "Optional custom name override"}}}
  })");
  // The literal above leaves out the identifier and timestamp fields. They are filled in here,
  // before the comparison, from the helpers' schemas.
  expected["Example"]["properties"]["id"] = with(uuid, "Unique identifier");
  expected["Example"]["properties"]["created_at"] = with(date_time, "Creation timestamp");
  expected["Example"]["properties"]["updated_at"] = with(date_time, "Last update timestamp");
  expected["Persona"]["properties"]["id"] = with(uuid, "Unique identifier");
  expected["Persona"]["properties"]["created_at"] = with(date_time, "Creation timestamp");
  // A component missing from the document reads as null through the mutable operator[], so it
  // shows up as a failed comparison under its name instead of ending the test.
  for (const auto& item : expected.items()) EXPECT_EQ(schemas[item.key()], item.value()) << item.key();
}

// One row of the operations table.
struct OperationRow {
  // Lower case, because it is used directly as the key inside the path entry.
  const char* method;
  const char* path;  // under /api/korvane
  const char* summary;
  const char* description;  // "" for none
  const char* tag;
  // Whether the operation must carry the bearer security entry. When false, the entry must be
  // absent altogether.
  bool bearer;
  // Compared as a list, so the order matters. An empty vector means that the operation has no
  // "parameters" key at all.
  std::vector<json> parameters;
  const char* request_body;  // component name, "" for none
  std::map<std::string, std::string> responses;  // status -> description
  json success_schema;  // of the one 2xx answer; null when it has no body
};

// Rebuilds each operation from its table row and compares it whole, so an unexpected extra key
// fails just as a wrong value does. Envelopes, parameters and references come from the same
// library helpers the builder uses. What is checked is which pieces each route is put together
// from.
TEST(ServiceSpecTest, Operations) {
  const json example = doc::ResponseSchema(doc::Ref("Example")).json();
  const json persona = doc::ResponseSchema(doc::Ref("Persona")).json();
  const std::vector<OperationRow> rows = {
      {"get", "/health", "Health check", "", "Health", false, {}, "", {{"200", "Service is healthy"}},
       doc::Object({{"service", doc::String()}, {"status", doc::String()}}).json()},
      {"get", "/examples", "List examples", "Returns a paginated list of examples.", "Examples", false,
       {doc::PageParam().json(), doc::PerPageParam().json()}, "", {{"200", "Success"}},
       doc::ResponseSchema(doc::RefArray("Example")).json()},
      {"get", "/examples/{id}", "Get example by ID", "", "Examples", false, {doc::IDParam().json()}, "",
       {{"200", "Success"}, {"404", "Not found"}}, example},
      {"post", "/examples", "Create example", "Creates a new example. Requires authentication.", "Examples", true, {},
       "CreateExampleRequest",
       {{"201", "Created"}, {"400", "Bad request"}, {"401", "Unauthorized"}, {"422", "Validation error"}}, example},
      {"put", "/examples/{id}", "Update example", "Updates an existing example. Requires authentication.", "Examples",
       true, {doc::IDParam().json()}, "UpdateExampleRequest",
       {{"200", "Updated"}, {"400", "Bad request"}, {"401", "Unauthorized"}, {"404", "Not found"}}, example},
      {"delete", "/examples/{id}", "Delete example", "Deletes an example by ID. Requires authentication.", "Examples",
       true, {doc::IDParam().json()}, "", {{"204", "No content"}, {"401", "Unauthorized"}, {"404", "Not found"}},
       nullptr},
      {"post", "/personas", "Create persona",
       "Creates a new persona and enqueues a generate_spec job. Returns 202 Accepted.", "Personas", true, {},
       "CreatePersonaRequest",
       {{"202", "Accepted"}, {"400", "Bad request"}, {"401", "Unauthorized"}, {"422", "Validation error"}}, persona},
      {"get", "/personas", "List personas",
       "Returns a paginated list of personas ordered by creation date (newest first).", "Personas", true,
       {doc::QueryParam("limit", "Maximum number of results (default 20, max 100)").json(),
        doc::QueryParam("offset", "Number of results to skip (default 0)").json()},
       "", {{"200", "Success"}, {"401", "Unauthorized"}}, doc::ResponseSchema(doc::RefArray("Persona")).json()},
      {"get", "/personas/{id}", "Get persona by ID", "", "Personas", true, {doc::IDParam().json()}, "",
       {{"200", "Success"}, {"401", "Unauthorized"}, {"404", "Not found"}}, persona},
  };

  // Kept mutable on purpose: looking up an absent path or method then gives null, which the
  // assertion below reports with the row's name.
  json paths = Document()["paths"];
  for (const OperationRow& row : rows) {
    std::string where = std::string(row.method) + " " + row.path;
    json op = paths[std::string("/api/korvane") + row.path][row.method];
    ASSERT_TRUE(op.is_object()) << where;

    // Starts with the two keys every operation has. The optional ones are added only when the row
    // has a value, because an empty description or parameter list in `expected` would not equal an
    // absent one.
    json expected = {{"summary", row.summary}, {"tags", json::array({row.tag})}};
    if (*row.description) expected["description"] = row.description;
    if (row.bearer) expected["security"] = json::parse(R"([{"bearer": []}])");
    if (!row.parameters.empty()) expected["parameters"] = row.parameters;
    if (*row.request_body) expected["requestBody"] = doc::RequestBody(doc::Ref(row.request_body));
    json responses = json::object();
    for (const auto& [status, description] : row.responses) {
      // The first digit separates success from error. The delete row shows this case: "204" begins
      // with 2 and its schema is null, so its answer may hold a description and nothing else.
      if (status[0] == '2' && row.success_schema.is_null()) {
        responses[status] = {{"description", description}};
      } else if (status[0] == '2') {
        // Written out by hand instead of through OpResponse, which pins the media type and the
        // nesting of the success answer.
        responses[status] = {{"description", description},
                             {"content", {{"application/json", {{"schema", row.success_schema}}}}}};
      } else {
        // Every status that does not begin with 2 must carry the shared error envelope, for
        // example the 404 of a single example.
        responses[status] = doc::OpResponse(description, doc::ErrorResponseSchema());
      }
    }
    expected["responses"] = responses;
    EXPECT_EQ(op, expected) << where;
  }
}

// --- The served document and the example endpoints over a real server. ---

constexpr const char* kSecret = "service-spec-test-secret-0123456789";

// Runs one real server for the whole suite, with the example handlers on an in-memory repository.
// Records created by one test stay for the next, so a test should create what it needs and not
// count on an empty store. The app and the token are static and shared, while each test gets its
// own client.
class ServedSpecTest : public ::testing::Test {
 protected:
  // One example route as the route table registers it.
  struct Route {
    const char* method;
    const char* path;
    // A pointer to a const member function, so the table can name handlers before any handler
    // object exists. SetUpTestSuite joins it with the instance.
    Error (handlers::Example::*handle)(http::ResponseWriter&, http::Request&) const;
    bool write;  // behind the token when AUTH_ENABLED
  };

  // One table serves two purposes: SetUpTestSuite registers its routes, and the contract test
  // compares it with the documented operations. A new example route belongs here and in the
  // description together.
  static const std::vector<Route>& Routes() {
    static const std::vector<Route> routes = {
        {"get", "/examples", &handlers::Example::List, false},
        {"get", "/examples/{id}", &handlers::Example::Get, false},
        {"post", "/examples", &handlers::Example::Create, true},
        {"put", "/examples/{id}", &handlers::Example::Update, true},
        {"delete", "/examples/{id}", &handlers::Example::Delete, true},
    };
    return routes;
  }

  // GoogleTest runs this once, before the first test of the suite and before any fixture object
  // exists. The routes and the document are in place before the server starts, and each test's
  // client then reads the port.
  static void SetUpTestSuite() {
    auto service = std::make_shared<const service::ExampleService>(
        std::make_shared<adapter::memory::ExampleRepository>(), logging::Logger());
    auto examples = std::make_shared<const handlers::Example>(service, logging::Logger());
    // Copies the shared pointer and the member pointer into the returned handler, so it keeps the
    // handler object alive and does not refer back to the loop's `route`. The dereference before
    // .* is needed because shared_ptr has no ->* operator.
    auto endpoint = [examples](const Route& route) {
      return app::Wrap([examples, handle = route.handle](http::ResponseWriter& w, http::Request& r) {
        return ((*examples).*handle)(w, r);
      });
    };
    // The writes as with AUTH_ENABLED: a valid token, no session check.
    auto bearer = auth::Middleware({.validator = auth::NewJWTValidator({.secret = kSecret, .issuer = "quellmark"})});

    // Port 0 lets the system pick a free port, so parallel runs do not collide. The clients ask
    // the app for the actual number.
    app_ = new app::App("korvane", app::Settings{.app = {.name = "korvane", .environment = "test"},
                                                 .server = {.host = "127.0.0.1", .port = 0},
                                                 .logging = {.level = "error"}});
    app_->EnableDocs(BuildSpec());
    app_->router().Route("/api/korvane", [&](httprouter::Router& api) {
      // Reads and writes go into separate groups so that the token check wraps only the writes,
      // matching the operations that carry a security entry in the document.
      api.Group([&](httprouter::Router& reads) {
        for (const Route& route : Routes()) {
          if (!route.write) reads.Handle(Upper(route.method), route.path, endpoint(route));
        }
      });
      api.Group([&](httprouter::Router& writes) {
        writes.Use(bearer);
        for (const Route& route : Routes()) {
          if (route.write) writes.Handle(Upper(route.method), route.path, endpoint(route));
        }
      });
    });
    // Start returns an error value that is true on failure, hence the negated check. A failure
    // leaves this function at once, before the token is made.
    ASSERT_FALSE(app_->Start());

    auth::User user{.id = "usr_spec", .email = "spec@example.com"};
    // Secret and issuer must be the same as those given to the validator above, or every write
    // would answer 401. The token lives for 600 seconds, which has to outlast the suite.
    token_ = *auth::GenerateTokenWithSession(kSecret, user, seconds(600), "quellmark", "", "");
  }

  static void TearDownTestSuite() {
    // Gives the shutdown at most five seconds, so a request that hangs cannot block the test run.
    // The app is deleted only after the shutdown call has returned.
    auto [ctx, cancel] = WithTimeout(Context(), seconds(5));
    (void)app_->Shutdown(ctx);
    cancel();
    delete app_;
    app_ = nullptr;
  }

  // The route table and the document use lower-case methods, while the router and the client are
  // given upper case. The cast to unsigned char matters because toupper is undefined for negative
  // values other than EOF.
  static std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  // Sends one request, with the token only when asked, so leaving out the last argument is how a
  // test calls without credentials. A transport error is recorded as a failure and a default
  // response returned, which lets the caller go on to its own checks.
  http::testing::Response Do(std::string_view method, std::string_view target, std::string_view body = "",
                             bool with_token = false) {
    http::Headers headers;
    // Declares JSON only when there is a body, so reads and deletes go out without a content type.
    if (!body.empty()) headers.Set("Content-Type", "application/json");
    if (with_token) headers.Set("Authorization", "Bearer " + token_);
    auto response = client_.Do(Upper(std::string(method)), target, headers, body);
    EXPECT_TRUE(response) << response.error().message();
    return response.value_or(http::testing::Response{});
  }

  inline static app::App* app_ = nullptr;
  inline static std::string token_;
  // Not static: it is built anew for each test, after SetUpTestSuite has started the server, which
  // is when the port is known.
  http::testing::Client client_{app_->Port()};
};

TEST_F(ServedSpecTest, ServesTheExportedTextAndRedirectsDocs) {
  auto served = Do("get", "/openapi.json");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(served.headers.Get("Access-Control-Allow-Origin"), "*");
  // Compares bytes, not parsed JSON, so a difference in spacing or key order between the served
  // copy and a freshly built one also fails.
  EXPECT_EQ(served.body, BuildSpec().JSON().value_or("")) << "export prints these bytes and a line break";

  http::Headers headers;
  // Calls the client directly because Do offers no way to set the Host header. The redirect target
  // is derived from that header: "docs." goes in front of the host and the port is kept, so
  // api.example.com:8443 leads to docs.api.example.com:8443.
  headers.Set("Host", "api.example.com:8443");
  auto docs = client_.Do("GET", "/docs", headers, "");
  ASSERT_TRUE(docs) << docs.error().message();
  EXPECT_EQ(docs->status, 307);
  EXPECT_EQ(docs->headers.Get("Location"), "https://docs.api.example.com:8443");
}

TEST_F(ServedSpecTest, IndependentValidatorAcceptsTheDocument) {
  // A macro supplied by the build, naming the directory that holds the validator script and its
  // node modules.
  const std::filesystem::path dir = KORVANE_OPENAPI_CHECK_DIR;
  // Node and the installed package are optional on a developer's machine. Without either, the test
  // is skipped, not failed, so a run without failures does not by itself show that the validator
  // ran.
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (!std::filesystem::exists(dir / "node_modules" / "@apidevtools" / "swagger-parser")) {
    GTEST_SKIP() << "run npm ci in " << dir.string();
  }
  auto served = Do("get", "/openapi.json");
  ASSERT_EQ(served.status, 200);

  auto out = testsupport::RunNodeScript(dir / "validate.mjs", served.body);
  ASSERT_TRUE(out) << out.error().message();
  // With exceptions turned off, unreadable output gives a discarded value instead of a throw, and
  // the next line can then show what node actually printed.
  json verdict = json::parse(*out, nullptr, false);
  ASSERT_FALSE(verdict.is_discarded()) << "node answered: " << *out;
  EXPECT_EQ(verdict["ok"], true) << verdict.dump();
  EXPECT_EQ(verdict["version"], "3.0.3");
}

// Checks a success body against the documented envelope: "data" holds the
// component (or a list of it) with every required property and no
// undocumented one, and "meta" is present.
void ExpectMatches(const json& body, const json& success_schema, const json& components, const std::string& where) {
  // The assertions in this function leave only the function itself. The failure is recorded, and
  // the calling test goes on with its next status.
  ASSERT_TRUE(body.contains("meta")) << where;
  // Copies, not references, as `data_schema` is replaced by its item schema when the answer is a
  // list.
  json data_schema = success_schema["properties"]["data"];
  json data = body["data"];
  std::vector<json> records;
  // A schema with "items" describes a list, so each element becomes a record to check. Otherwise
  // the data is itself the single record, and both cases share the loop below.
  if (data_schema.contains("items")) {
    ASSERT_TRUE(data.is_array()) << where;
    data_schema = data_schema["items"];
    records.assign(data.begin(), data.end());
  } else {
    records.push_back(data);
  }
  // Keeps what follows the last slash: "#/components/schemas/Example" gives "Example". The data
  // must thus be described by a reference, not by an inline schema, and the name must exist,
  // because `components` is const and cannot supply a default.
  std::string ref = data_schema["$ref"];
  json schema = components[ref.substr(ref.rfind('/') + 1)];
  for (const json& record : records) {
    ASSERT_TRUE(record.is_object()) << where;
    // Checks one direction, that required properties are present; the loop below checks the other,
    // that nothing undocumented is returned. An optional property may be absent without a failure.
    for (const auto& name : schema["required"]) EXPECT_TRUE(record.contains(name)) << where << ": " << name;
    for (const auto& item : record.items()) {
      ASSERT_TRUE(schema["properties"].contains(item.key())) << where << ": undocumented " << item.key();
      // Holds for the example record because its identifier and timestamps are documented as
      // strings too. A property of another type would need this check widened.
      EXPECT_EQ(schema["properties"][item.key()]["type"], "string") << where << ": " << item.key();
    }
  }
}

// Lets the served document decide which requests are sent: for every example operation and each
// status it lists, the test provokes that status from the running server. Newly documented
// statuses are thus picked up without a new test.
TEST_F(ServedSpecTest, ExampleEndpointsAnswerAsDocumented) {
  json d = json::parse(Do("get", "/openapi.json").body);
  const json& components = d["components"]["schemas"];
  // A well-formed identifier that no request here creates, so a 404 comes from the lookup and not
  // from a malformed id.
  const std::string unknown_id = "6f1c1f0e-8d5a-4f7b-9c1e-2a3b4c5d6e7f";

  // The documented example operations are exactly the registered routes.
  std::set<std::string> documented, registered;
  // Both sets use the same form, such as "put /api/korvane/examples/{id}". Comparing them for
  // equality catches a route without a description as well as a description without a route.
  for (const auto& path : d["paths"].items()) {
    if (path.key().starts_with("/api/korvane/examples")) {
      for (const auto& op : path.value().items()) documented.insert(op.key() + " " + path.key());
    }
  }
  for (const Route& route : Routes()) registered.insert(std::string(route.method) + " /api/korvane" + route.path);
  EXPECT_EQ(documented, registered);

  int counter = 0;
  // Creates a record and returns its id, so a delete or update never touches a record another
  // check depends on. The counter, shared with valid_body, keeps the names distinct.
  auto fresh_id = [&] {
    auto created = Do("post", "/api/korvane/examples", json{{"name", "fixture " + std::to_string(++counter)}}.dump(),
                      true);
    EXPECT_EQ(created.status, 201) << created.body;
    return json::parse(created.body)["data"]["id"].get<std::string>();
  };

  for (const auto& path : d["paths"].items()) {
    if (!path.key().starts_with("/api/korvane/examples")) continue;
    for (const auto& [method, op] : path.value().items()) {
      const std::string where = method + " " + path.key();
      // The document itself says whether to send a token and a body. The requests below follow
      // these two flags, not a list kept in the test.
      const bool secured = op.contains("security");
      const bool has_body = op.contains("requestBody");
      // Puts the id in place of the four characters "{id}". A path without the placeholder, such
      // as the list, is returned unchanged.
      auto target = [&](const std::string& id) {
        std::string t = path.key();
        if (size_t at = t.find("{id}"); at != std::string::npos) t.replace(at, 4, id);
        return t;
      };
      // A name alone is enough for both creating and updating, as it is the only required field of
      // either request.
      auto valid_body = [&] { return has_body ? json{{"name", "valid " + std::to_string(++counter)}}.dump() : ""; };

      for (const auto& [status, response] : op["responses"].items()) {
        // Expects each response key to be a number. A key such as "default" would make stoi throw
        // and end the test.
        const int code = std::stoi(status);
        if (code >= 200 && code < 300) {
          // fresh_id() runs even when the path has no placeholder. For the list this means at
          // least one record has been stored before the request is made.
          auto reply = Do(method, target(fresh_id()), valid_body(), secured);
          EXPECT_EQ(reply.status, code) << where << " " << reply.body;
          // A documented body is checked against its schema. Where none is documented, as for the
          // 204 of a delete, the reply must really be empty.
          if (response.contains("content")) {
            ExpectMatches(json::parse(reply.body), response["content"]["application/json"]["schema"], components,
                          where);
          } else {
            EXPECT_EQ(reply.body, "") << where;
          }
        } else if (code == 401) {
          ASSERT_TRUE(secured) << where << ": 401 documented on a public operation";
          // Everything but the token is valid, since the record exists and the body is well
          // formed, so the missing token is the only reason left to refuse.
          EXPECT_EQ(Do(method, target(fresh_id()), valid_body()).status, 401) << where;
        } else if (code == 404) {
          // Sends the token and a valid body where the operation calls for them, so that neither a
          // 401 nor a 400 can come before the lookup.
          EXPECT_EQ(Do(method, target(unknown_id), valid_body(), secured).status, 404) << where;
        } else if (code == 400) {
          ASSERT_TRUE(has_body) << where;
          // Uses an existing record, so that an update is refused for its unfinished JSON and not
          // for an unknown id.
          EXPECT_EQ(Do(method, target(fresh_id()), "{", secured).status, 400) << where << ": malformed body";
          // Validation failures answer 400 "VALIDATION_ERROR" as well.
          EXPECT_EQ(Do(method, target(fresh_id()), R"({"name": ""})", secured).status, 400) << where;
        } else if (code == 422) {
          // Described for clients, but no example request produces it:
          // validation failures answer 400 (checked above).
        } else {
          // A status without a branch above fails the test. Documenting, say, a 409 on an example
          // route means adding a way to provoke it here.
          ADD_FAILURE() << where << ": no way to provoke documented status " << status;
        }
      }
      // The reverse of the 401 check: an operation without a security entry has to succeed when no
      // token is sent.
      if (!secured) {
        auto reply = Do(method, target(fresh_id()), valid_body());
        EXPECT_LT(reply.status, 300) << where << ": public without a token";
      }
    }
  }
}

}  // namespace
}  // namespace korvane::api::openapi
