// Every text a client sends is bounded: each POST, PUT and PATCH route of the
// README's endpoint table is sent an oversize value in each text field of its
// request record and must refuse it with the validator's 400. The routes come
// from the README (whose table the README test holds to the route table), so
// a route added later fails here until its row below names its record.
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/record/record.h"
#include "services/korvane/internal/api/handlers/album_handler.h"
#include "services/korvane/internal/api/handlers/auth_requests.h"
#include "services/korvane/internal/api/handlers/chat_handler.h"
#include "services/korvane/internal/api/handlers/event_ticket_handler.h"
#include "services/korvane/internal/api/handlers/example_handler.h"
#include "services/korvane/internal/api/handlers/generate_handler.h"
#include "services/korvane/internal/api/handlers/media_handler.h"
#include "services/korvane/internal/api/handlers/persona_handler.h"
#include "services/korvane/internal/api/route_table_fixture.h"

namespace korvane::api {
namespace {

using nlohmann::json;
using namespace api::testing;

// Longer than any bound, well inside the body limit.
const std::string kOversize(100'000, 'a');

// Collects the JSON pointers of a record's text fields, nested records and
// the first entry of lists included ("/shots/0/label").
struct TextFields {
  // JSON pointer of the record being walked. It is empty at the root, so a root field named
  // "email" becomes "/email".
  std::string prefix;
  // Not owned. Nested walkers write to the same list, so it must outlive the whole walk.
  std::vector<std::string>* out;

  // Called by a record's Describe with the field's name, a reference to the member and a third
  // text that is not used here. The member's type decides what happens; its value is not read.
  template <class T>
  void operator()(std::string_view name, T&, std::string_view) {
    Add<std::remove_cvref_t<T>>(prefix + "/" + std::string(name));
  }

  // Chooses by type at compile time: text is recorded, a record is walked, a list passes on to its
  // element type. A field of any other type adds nothing, so it gets no oversize request.
  template <class U>
  void Add(const std::string& at) {
    if constexpr (std::is_same_v<U, std::string>) {
      out->push_back(at);
    } else if constexpr (record::Record<U>) {
      // Describe hands out references to members, so it needs an object; a default one will do
      // because nobody looks at the values.
      U inner{};
      // The pointer so far becomes the prefix of the inner walk. For "/shots/0", the inner field
      // "label" is recorded as "/shots/0/label".
      TextFields walk{at, out};
      inner.Describe(walk);
    } else if constexpr (record::IsVector<U>::value) {
      // Works from the element type alone, so the list may be empty or absent in the sample body.
      Add<typename U::value_type>(at + "/0");
    }
  }
};

template <record::Record R>
std::vector<std::string> TextFieldsOf() {
  // Filled in the order in which Describe names the fields.
  std::vector<std::string> fields;
  R record{};
  TextFields walk{"", &fields};
  record.Describe(walk);
  return fields;
}

// What one route takes: the text fields of its body record and a valid body
// they are set into; no fields for a route without a JSON body.
struct BodyCase {
  // JSON pointers as TextFields collects them; the test sends one request for each.
  std::vector<std::string> fields;
  // Should pass the validator as it stands, so that the oversize field is the one reason for a
  // refusal.
  json valid;
};

// R cannot be deduced from the arguments, so each row names it. It must be the record the route's
// handler reads, or the pointers would lead to fields the route ignores.
template <record::Record R>
BodyCase Body(json valid) {
  return {TextFieldsOf<R>(), std::move(valid)};
}
// With no fields the test sends nothing for the route, yet the row still counts as a known case.
BodyCase NoBody() { return {}; }

// Fills {id} in a path. It must be a well-formed UUID: the example routes answer a malformed id
// with 400 too, and that refusal would hide the validator's.
const std::string kUUID = "3f2b8e4c-1d6a-4b7e-9c0d-5a6b7c8d9e0f";

// Every POST, PUT and PATCH route, by its README path.
std::map<std::string, BodyCase> Routes() {
  using namespace handlers;
  const json email{{"email", "x@example.com"}};
  // Each key must equal the README's method and path letter for letter, placeholders included. In
  // the values, nlohmann reads a list of name and value pairs as an object; the extra braces
  // around the album's shot make it a list of one object.
  return {
      {"POST /api/korvane/auth/register", Body<RegisterRequest>({{"email", "x@example.com"}, {"password", kPassword}})},
      {"POST /api/korvane/auth/login", Body<LoginRequest>({{"email", "x@example.com"}, {"password", kPassword}})},
      {"POST /api/korvane/auth/otp/send", Body<EmailRequest>(email)},
      {"POST /api/korvane/auth/otp/verify", Body<OTPVerifyRequest>({{"email", "x@example.com"}, {"code", "123456"}})},
      {"POST /api/korvane/auth/magic-link", Body<EmailRequest>(email)},
      {"POST /api/korvane/auth/magic-link/verify",
       Body<MagicLinkVerifyRequest>({{"email", "x@example.com"}, {"token", "t"}})},
      {"POST /api/korvane/auth/forgot-password", Body<EmailRequest>(email)},
      {"POST /api/korvane/auth/reset-password",
       Body<ResetPasswordRequest>({{"email", "x@example.com"}, {"token", "t"}, {"newPassword", kPassword}})},
      {"POST /api/korvane/auth/refresh", NoBody()},
      {"PUT /api/korvane/auth/me", Body<UpdateProfileRequest>({{"name", "Ann"}})},
      {"POST /api/korvane/auth/change-password",
       Body<ChangePasswordRequest>({{"currentPassword", kPassword}, {"newPassword", kPassword}})},
      {"POST /api/korvane/auth/logout", NoBody()},
      {"POST /api/korvane/auth/verify-email/send", NoBody()},
      {"POST /api/korvane/auth/verify-email", Body<VerifyEmailRequest>({{"code", "123456"}})},
      {"POST /api/korvane/generate/image", Body<GenerateImageRequest>({{"prompt", "a fox"}})},
      {"POST /api/korvane/generate/video", Body<GenerateVideoRequest>({{"prompt", "a fox"}})},
      {"POST /api/korvane/generate/text", Body<GenerateTextRequest>({{"prompt", "a fox"}})},
      {"POST /api/korvane/chat/messages", Body<SendMessageRequest>({{"content", "hello"}})},
      {"POST /api/korvane/events/ticket", Body<StreamTicketRequest>({{"channel", "channel:general"}})},
      {"POST /api/korvane/media/upload/init",
       Body<InitUploadRequest>({{"filename", "a.png"}, {"contentType", "image/png"}})},
      {"POST /api/korvane/media/upload/complete", Body<CompleteUploadRequest>({{"objectPath", "media/x/y/a.png"}})},
      {"POST /api/korvane/personas", Body<CreatePersonaRequest>({{"description", "a calm violinist"}, {"gender", "woman"}})},
      {"POST /api/korvane/albums",
       Body<CreateAlbumRequest>({{"name", "Me"}, {"subjectDesc", "a woman"}, {"shots", {{{"label", "a"}, {"direction", "b"}}}}})},
      {"POST /api/korvane/albums/{id}/anchor", NoBody()},
      {"POST /api/korvane/albums/{id}/shots", NoBody()},
      {"POST /api/korvane/albums/{id}/shots/{index}", NoBody()},
      {"POST /api/korvane/examples", Body<handlers::CreateExampleRequest>({{"name", "n"}})},
      {"PUT /api/korvane/examples/{id}", Body<handlers::UpdateExampleRequest>({{"name", "n"}})},
      // The bytes of a signed upload, not JSON; bounded by the upload limit.
      {"PUT /storage/*", NoBody()},
  };
}

// "METHOD path" of every README endpoint row that may carry a body.
std::vector<std::string> ReadmeWriteRoutes() {
  // If the file cannot be opened, no text is read and the result is an empty list, which the
  // caller's minimum count catches.
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> routes;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    // | POST | `/api/korvane/...` | ...
    std::istringstream cells(line);
    std::string bar, method, path;
    // Reads four words parted by white space: bar, method, bar, path. A line with fewer words is
    // skipped, and since an empty line already fails there, front() is not reached on it.
    if (!(cells >> bar >> method >> bar >> path) || line.front() != '|') continue;
    if (method != "POST" && method != "PUT" && method != "PATCH") continue;
    // The length is checked because a lone backtick is both first and last character. This also
    // drops table rows whose second cell is not a path in backticks.
    if (path.size() < 2 || path.front() != '`' || path.back() != '`') continue;
    routes.push_back(method + " " + path.substr(1, path.size() - 2));
  }
  return routes;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or it would be found without end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The request target under the API prefix for a README path.
std::string Target(std::string path) {
  // Cuts by length without comparing, so the path must begin with the API prefix. The storage
  // route does not, but it has no fields and so never gets here.
  path = path.substr(std::string(kAPIPrefix).size());
  ReplaceAll(path, "{index}", "0");
  ReplaceAll(path, "{id}", kUUID);
  return path;
}

class InputBoundsTest : public RouteTableTest {};

// Walks the README's routes and looks each up in Routes(), not the other way round, so that an
// endpoint without a row is noticed.
TEST_F(InputBoundsTest, EveryTextFieldOfEveryWriteRouteIsBounded) {
  const std::map<std::string, BodyCase> cases = Routes();
  const std::vector<std::string> routes = ReadmeWriteRoutes();
  // An empty list would let the loop below pass without sending a request.
  ASSERT_GE(routes.size(), 25u) << "the README's endpoint table is missing or unreadable";

  int sent = 0;
  for (const std::string& route : routes) {
    SCOPED_TRACE(route);
    auto found = cases.find(route);
    if (found == cases.end()) {
      // Does not stop the test, so one run reports all routes that lack a row.
      ADD_FAILURE() << "no bounds case for " << route << ": add its request record to Routes()";
      continue;
    }
    const std::string method = route.substr(0, route.find(' '));
    const std::string path = route.substr(route.find(' ') + 1);
    for (const std::string& field : found->second.fields) {
      SCOPED_TRACE(field);
      json body = found->second.valid;
      // One field is changed per request. A pointer to a member that the sample body lacks creates
      // it, so optional fields can be tested without listing them in the row.
      body[json::json_pointer(field)] = kOversize;
      // A fresh account and client address for each request: the
      // routes' rate limits must not answer first.
      const std::string from = "192.0.2." + std::to_string(++sent % 250 + 1);
      const std::string token = Register("bounds" + std::to_string(sent) + "@example.com", from);
      Reply reply = Call(method, Target(path), body.dump(), token, from);
      EXPECT_EQ(reply.status, 400) << reply.text.substr(0, 300);
      // Other faults, such as a malformed body, may also answer 400; the code shows that the
      // validator refused it.
      EXPECT_EQ(reply.body["error"]["code"], "VALIDATION_ERROR") << reply.text.substr(0, 300);
      // The last part of the pointer: "/shots/0/label" gives "label".
      const std::string name = field.substr(field.rfind('/') + 1);
      bool named = false;
      for (const json& detail : reply.body["error"]["details"]) {
        std::string want = name;
        // The details are expected to begin a field's name with a small letter, whatever the
        // record calls it.
        want[0] = static_cast<char>(std::tolower(want[0]));
        named = named || detail.value("field", "") == want;
      }
      EXPECT_TRUE(named) << "no detail names the field: " << reply.text.substr(0, 300);
    }
  }
  // If the walk over the records stopped finding fields, every route would pass untested; this
  // catches it.
  EXPECT_GT(sent, 25);
}

TEST_F(InputBoundsTest, TextQueryParametersAreBounded) {
  const std::string token = Register("query@example.com", "192.0.2.251");
  struct Case {
    std::string target;
    std::string field;
  };
  // A list, so that another bounded query parameter takes just one more entry.
  for (const Case& c : std::vector<Case>{{"/media?type=" + std::string(5000, 'a'), "type"}}) {
    Reply reply = Call("GET", c.target, "", token, "192.0.2.251");
    EXPECT_EQ(reply.status, 400) << reply.text.substr(0, 300);
    // Compares the whole list of details, so a second detail would fail as well.
    EXPECT_EQ(reply.body["error"]["details"], (json::array({{{"field", c.field},
                                                             {"message", c.field + " must be at most 100 characters"}}})));
  }
  // A short value of the same parameter is accepted, so the refusal above is not aimed at the
  // parameter itself.
  EXPECT_EQ(Call("GET", "/media?type=image/", "", token, "192.0.2.251").status, 200);
}

TEST_F(InputBoundsTest, AspectRatiosAreTheProvidersOwn) {
  const std::string token = Register("ratios@example.com", "192.0.2.252");
  Reply odd = Call("POST", "/generate/image", json{{"prompt", "a fox"}, {"aspectRatio", "7:5"}}.dump(), token, "192.0.2.252");
  EXPECT_EQ(odd.status, 400);
  EXPECT_EQ(odd.body["error"]["details"][0]["message"],
            "aspectRatio must be one of: 1:1 2:3 3:2 3:4 4:3 4:5 5:4 9:16 16:9 21:9");
  // 1:1 is in the general list above, so this request gets past that check and meets the narrower
  // rule for video.
  Reply video = Call("POST", "/generate/video", json{{"prompt", "a fox"}, {"aspectRatio", "1:1"}}.dump(), token,
                     "192.0.2.252");
  EXPECT_EQ(ErrorMessage(video), "video only supports 16:9 and 9:16 aspect ratios");
}

TEST_F(InputBoundsTest, TheExampleStoreHoldsAtMostItsMaximum) {
  Dependencies deps = InMemoryDependencies(service_, hub_);
  // Replaces the example service with one whose store holds two examples, before the server is
  // built from these dependencies.
  deps.example_service = std::make_shared<service::ExampleService>(
      std::make_shared<adapter::memory::ExampleRepository>(2), logging::Logger());
  TestServer server(deps);
  EXPECT_EQ(server.Call("POST", "/examples", R"({"name":"one"})").status, 201);
  Reply second = server.Call("POST", "/examples", R"({"name":"two"})");
  // Stops here on failure, because the id used below is read from this reply.
  ASSERT_EQ(second.status, 201);
  Reply third = server.Call("POST", "/examples", R"({"name":"three"})");
  EXPECT_EQ(third.status, 409);
  // A duplicate name is a 409 too; the text shows that the full store is the cause.
  EXPECT_EQ(ErrorMessage(third), "example store is full: delete an example first");
  // Updates still work, and deleting makes room.
  const std::string id = second.body["data"]["id"];
  // An update adds no entry, so it must succeed while the store is full.
  EXPECT_EQ(server.Call("PUT", "/examples/" + id, R"({"name":"two again"})").status, 200);
  EXPECT_EQ(server.Call("DELETE", "/examples/" + id).status, 204);
  // One example is left after the delete, so this makes two again. It also shows that the refused
  // attempt did not leave the name "three" taken.
  EXPECT_EQ(server.Call("POST", "/examples", R"({"name":"three"})").status, 201);
}

}  // namespace
}  // namespace korvane::api
