/*
 * Checks the two parsing helpers by table and drives the media endpoints with recorded requests.
 * The fixture's Call goes through a router to the handler, while PutToStore goes straight to the
 * memory store, as a client's upload does. Handler and tests share that store object, so the order
 * is init, PUT, complete: completing finds a file only after the PUT. Records land in an in-memory
 * repository, stamped by a clock that the fixture moves itself.
 */
#include "services/korvane/internal/api/handlers/media_handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/context.h"
#include "pkg/httprouter/router.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/storage/memory_store.h"
#include "services/korvane/internal/adapter/memory/media_repository.h"
#include "services/korvane/internal/api/endpoint.h"

namespace korvane::api::handlers {
namespace {

using nlohmann::json;

// PutToStore cuts this prefix off an upload URL by length, so the store has to be built with the
// same base.
constexpr std::string_view kStoreBase = "http://localhost:8001/storage";

// Covers the replacement rules one by one and where they meet, such as a name made only of slashes
// or dots.
TEST(SanitizeFilenameTest, KeepsOnlyASafeLastElement) {
  struct Case {
    // Held as a std::string because two cases contain a NUL byte and need an explicit length; a
    // char pointer would end at the NUL.
    std::string in;
    const char* want;
  };
  // In the last case there is no slash, so the whole text is the last element: each ".." and each
  // "\" becomes one "_", which gives four before "etc" and one after it. In "..." the first two
  // dots become "_" and the third stays, hence "_.".
  const Case cases[] = {
      {"photo.png", "photo.png"},
      {"dir/sub/photo.png", "photo.png"},
      {"dir/photo.png//", "photo.png"},
      {"a\\b.png", "a_b.png"},
      {"/", "_"},
      {"///", "_"},
      {"..hidden", "_hidden"},
      {"...", "_."},
      {"..", "_"},
      {".", "unnamed"},
      {"", "unnamed"},
      {std::string("a\0b.png", 7), "ab.png"},
      {std::string("\0", 1), "unnamed"},
      {"..\\..\\etc\\passwd", "____etc_passwd"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeFilename(c.in), c.want) << c.in;
}

TEST(IntQueryParamTest, ReadsALeadingDecimalOrFallsBack) {
  struct Case {
    const char* query;
    int want;
  };
  // "%20%207" decodes to two blanks and a 7, so it reads as 7. "-0" is zero and not negative, so
  // it is kept, and a plain 0 is a real value rather than an absent one. 99999999999 does not fit
  // an int and "+-3" has a second sign, so both give the fallback of 50.
  const Case cases[] = {
      {"", 50},           {"limit=", 50},     {"limit=10", 10},          {"limit=10x", 10},
      {"limit=-5", 50},   {"limit=abc", 50},  {"limit=%20%207", 7},      {"limit=+8", 8},
      {"limit=0", 0},     {"limit=-0", 0},    {"limit=99999999999", 50}, {"limit=+-3", 50},
  };
  for (const Case& c : cases) {
    auto r = http::testing::NewRequest("GET", std::string("/media?") + c.query);
    EXPECT_EQ(IntQueryParam(r, "limit", 50), c.want) << c.query;
  }
}

// The media routes over the memory store and repository, called as the
// signed-in users the tests name.
class MediaEndpointsTest : public ::testing::Test {
 protected:
  struct Answer {
    int status;
    json body;
  };

  // An empty user leaves the context without a signed-in user, which is how the tests reach the
  // 401 answers.
  Answer Call(std::string_view method, std::string_view target, const std::string& user, std::string body = "") {
    http::Request r = http::testing::NewRequest(method, target, std::move(body));
    if (!user.empty()) r.ctx = auth::SetUser(r.ctx, auth::User{.id = user});
    http::testing::ResponseRecorder rec;
    routes.ServeHTTP(rec, r);
    // The last argument turns exceptions off: a body that is not JSON becomes a discarded value,
    // and the test fails on its checks instead of on a throw.
    return {rec.Code(), json::parse(rec.Body(), nullptr, false)};
  }

  // Sends the file to a presigned upload URL the way a client does.
  int PutToStore(const json& init, std::string bytes) {
    std::string url = init["uploadURL"];
    // Only the base is swapped for "/storage"; the object path and the query of the presigned URL
    // reach the store unchanged.
    http::Request r = http::testing::NewRequest("PUT", "/storage" + url.substr(kStoreBase.size()), std::move(bytes));
    // The type must be sent here, since completing takes the record's content type from the stored
    // object and not from its own body.
    r.headers.Set("Content-Type", init["headers"]["Content-Type"].get<std::string>());
    http::testing::ResponseRecorder rec;
    store->ServeHTTP(rec, r);
    return rec.Code();
  }

  json Init(const std::string& user, const std::string& filename, const std::string& type = "image/png") {
    // The declared size of 10 matches none of the files sent later (5 and 3 bytes), and completing
    // still succeeds.
    Answer a = Call("POST", "/media/upload/init", user,
                    json{{"filename", filename}, {"contentType", type}, {"size", 10}}.dump());
    // EXPECT is used because an ASSERT macro returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body["data"];
  }

  // Init, upload and complete; returns the record's id.
  std::string Uploaded(const std::string& user, const std::string& filename, const std::string& type) {
    json init = Init(user, filename, type);
    EXPECT_EQ(PutToStore(init, "bytes"), 200);
    Answer done = Call("POST", "/media/upload/complete", user,
                       json{{"objectPath", init["objectPath"]}, {"filename", filename}, {"contentType", type}, {"size", 5}}
                           .dump());
    EXPECT_EQ(done.status, 200) << done.body;
    return done.body["data"]["id"];
  }

  static void ExpectError(const Answer& a, int status, const char* code, const std::string& message) {
    EXPECT_EQ(a.status, status) << a.body;
    EXPECT_EQ(a.body["error"]["code"], code) << a.body;
    EXPECT_EQ(a.body["error"]["message"], message) << a.body;
  }

  // The members now, store and repo have to stay above routes: members are initialised in
  // declaration order, and the lambda that builds routes copies store and repo into the handler.
  // The start is 2023-11-14T22:13:20Z.
  domain::Time now = domain::Time(std::chrono::seconds(1'700'000'000));
  std::shared_ptr<storage::MemoryStore> store = std::make_shared<storage::MemoryStore>(
      storage::MemoryStoreOptions{.base_url = std::string(kStoreBase)});
  std::shared_ptr<adapter::memory::MediaRepository> repo = std::make_shared<adapter::memory::MediaRepository>();
  // The media rows of the route table, without its bearer check.
  httprouter::Router routes = [this] {
    // The clock keeps a pointer to the fixture and adds before it returns, so its first reading is
    // 22:13:21Z.
    auto media = std::make_shared<const Media>(store, repo, logging::Logger(), [this] {
      now += std::chrono::seconds(1);  // each record a second newer than the last
      return now;
    });
    httprouter::Router root;
    root.Route("/media", [&](httprouter::Router& m) {
      m.Post("/upload/init", Endpoint(media, &Media::InitUpload));
      m.Post("/upload/complete", Endpoint(media, &Media::CompleteUpload));
      m.Get("/", Endpoint(media, &Media::List));
      m.Get("/{id}", Endpoint(media, &Media::GetOne));
      m.Get("/{id}/url", Endpoint(media, &Media::RefreshURL));
      m.Delete("/{id}", Endpoint(media, &Media::Delete));
    });
    return root;
  }();
};

TEST_F(MediaEndpointsTest, InitChecksTypeSizeAndCaller) {
  auto init = [&](const std::string& user, json body) { return Call("POST", "/media/upload/init", user, body.dump()); };
  // The comparison is exact: "image/jpeg" is on the list and "image/jpg" is not.
  ExpectError(init("u1", {{"filename", "a.jpg"}, {"contentType", "image/jpg"}}), 400, "BAD_REQUEST",
              "unsupported file type: image/jpg");
  // One byte over kMaxUploadBytes is refused, and the next check shows that the limit itself
  // passes.
  ExpectError(init("u1", {{"filename", "a.png"}, {"contentType", "image/png"}, {"size", 524288001}}), 400,
              "BAD_REQUEST", "file too large: 524288001 bytes (max 524288000)");
  EXPECT_EQ(init("u1", {{"filename", "a.png"}, {"contentType", "image/png"}, {"size", 524288000}}).status, 200);
  EXPECT_EQ(init("u1", {{"filename", "a.png"}, {"contentType", "image/png"}, {"size", -7}}).status, 200);
  // A missing filename breaks the "required" rule of the request body, so it has a different code
  // from the refusals above.
  EXPECT_EQ(init("u1", {{"contentType", "image/png"}}).body["error"]["code"], "VALIDATION_ERROR");
  ExpectError(init("", {{"filename", "a.png"}, {"contentType", "image/png"}}), 401, "UNAUTHORIZED",
              "authentication required");

  // The last slash-separated element is "x\evil.png" and its backslash becomes "_", so the "u2" in
  // the name never reaches the object path.
  json data = Init("u1", "../../u2/x\\evil.png");
  std::string path = data["objectPath"];
  ASSERT_TRUE(path.starts_with("media/u1/")) << path;
  EXPECT_TRUE(path.ends_with("/x_evil.png")) << path;
  EXPECT_EQ(path.size(), std::string("media/u1/").size() + 36 + std::string("/x_evil.png").size());
  // The prefix "media/u1/" takes 9 characters. Within the UUID, groups of 8 and 4 digits with
  // their dashes fill positions 0 to 13, so position 14 holds the version digit.
  EXPECT_EQ(path[9 + 14], '4');  // a version 4 UUID
  EXPECT_EQ(data["filename"], "x_evil.png");
  EXPECT_EQ(data["method"], "PUT");
  EXPECT_EQ(data["headers"], (json{{"Content-Type", "image/png"}}));
  EXPECT_TRUE(data["uploadURL"].get<std::string>().starts_with(std::string(kStoreBase) + "/" + path + "?"));
  EXPECT_EQ(data["expires"].get<std::string>().size(), 20u);  // RFC 3339, UTC, whole seconds
}

TEST_F(MediaEndpointsTest, UploadCompleteReadAndDelete) {
  json init = Init("u1", "holiday.png");
  std::string path = init["objectPath"];
  auto complete = [&](const std::string& user, const std::string& object_path, const std::string& filename) {
    return Call("POST", "/media/upload/complete", user,
                json{{"objectPath", object_path}, {"filename", filename}, {"contentType", "image/png"}, {"size", 3}}
                    .dump());
  };

  ExpectError(complete("u1", path, ""), 400, "BAD_REQUEST", "no file was uploaded to this path");  // nothing sent yet
  // No file exists yet, but u2 gets 403 where u1 got 400, so ownership is decided before the
  // object is looked for. The id "u1x" checks that sharing the first letters of an owner's id is
  // not enough.
  ExpectError(complete("u2", path, ""), 403, "FORBIDDEN", "cannot complete upload for another user's media");
  ExpectError(complete("u1x", path, ""), 403, "FORBIDDEN", "cannot complete upload for another user's media");
  ASSERT_EQ(PutToStore(init, "PNG"), 200);

  Answer done = complete("u1", path, "");
  ASSERT_EQ(done.status, 200) << done.body;
  std::string id = done.body["data"]["id"];
  EXPECT_TRUE(id.starts_with("med_")) << id;
  EXPECT_EQ(done.body["data"]["path"], path);
  EXPECT_EQ(done.body["data"]["url"], std::string(kStoreBase) + "/" + path);

  Answer one = Call("GET", "/media/" + id, "u1");
  ASSERT_EQ(one.status, 200) << one.body;
  // The filename was sent empty, yet the record has the last element of the object path. Size 3 is
  // the length of "PNG", and createdAt is the clock's first reading, one second after the start.
  EXPECT_EQ(one.body["data"],
            (json{{"id", id}, {"path", path}, {"url", std::string(kStoreBase) + "/" + path}, {"filename", "holiday.png"},
                  {"contentType", "image/png"}, {"size", 3}, {"createdAt", "2023-11-14T22:13:21Z"}}));
  EXPECT_EQ(Call("GET", "/media/" + id + "/url", "u1").body["data"],
            (json{{"id", id}, {"url", std::string(kStoreBase) + "/" + path}}));

  // Another user's record answers 403 and not 404, with a message of its own for deleting.
  ExpectError(Call("GET", "/media/" + id, "u2"), 403, "FORBIDDEN", "access denied");
  ExpectError(Call("GET", "/media/" + id + "/url", "u2"), 403, "FORBIDDEN", "access denied");
  ExpectError(Call("DELETE", "/media/" + id, "u2"), 403, "FORBIDDEN", "cannot delete another user's media");
  ExpectError(Call("GET", "/media/" + id, ""), 401, "UNAUTHORIZED", "authentication required");

  Answer deleted = Call("DELETE", "/media/" + id, "u1");
  EXPECT_EQ(deleted.body["data"], (json{{"deleted", id}}));
  // Once marked deleted, the record is not found even for its owner, and a second delete answers
  // 404 as well.
  for (auto [method, target] : {std::pair{"GET", "/media/" + id}, std::pair{"GET", "/media/" + id + "/url"},
                                std::pair{"DELETE", "/media/" + id}}) {
    ExpectError(Call(method, target, "u1"), 404, "NOT_FOUND", "media object not found");
  }
  EXPECT_TRUE(store->GetURL(Context(), path));  // the file stays
}

// The uploads run oldest to newest and the clock gives each record a later second, so the
// newest-first order is webp, mp4, png.
TEST_F(MediaEndpointsTest, ListPagesTheCallersOwnRecords) {
  std::string png = Uploaded("u1", "a.png", "image/png");
  std::string mp4 = Uploaded("u1", "b.mp4", "video/mp4");
  std::string webp = Uploaded("u1", "c.webp", "image/webp");
  // This record must show up neither in the items nor in the totals of u1.
  Uploaded("u2", "d.png", "image/png");

  struct Case {
    std::string query;
    std::vector<std::string> ids;
    int total;
  };
  // The total counts the matching records, not the page: "?limit=2&offset=2" skips webp and mp4,
  // returns png and still reports 3. A type filter lowers it to 2, and "Image/" matches nothing
  // because case counts. An unreadable limit and a negative offset fall back to their defaults.
  const Case cases[] = {
      {"", {webp, mp4, png}, 3},
      {"?type=image/", {webp, png}, 2},
      {"?type=Image/", {}, 0},
      {"?limit=2", {webp, mp4}, 3},
      {"?limit=2&offset=2", {png}, 3},
      {"?limit=abc&offset=-1", {webp, mp4, png}, 3},
      {"?offset=10", {}, 3},
  };
  for (const Case& c : cases) {
    Answer a = Call("GET", "/media" + c.query, "u1");
    ASSERT_EQ(a.status, 200) << c.query << a.body;
    std::vector<std::string> ids;
    for (const json& item : a.body["data"]["items"]) ids.push_back(item["id"]);
    EXPECT_EQ(ids, c.ids) << c.query;
    EXPECT_EQ(a.body["data"]["total"], c.total) << c.query;
    EXPECT_EQ(a.body["data"]["count"], c.ids.size()) << c.query;
  }
  ExpectError(Call("GET", "/media/", ""), 401, "UNAUTHORIZED", "authentication required");

  // A record whose file has gone from the store is left out of the page.
  json first = Call("GET", "/media?limit=1", "u1").body["data"]["items"][0];
  // Delete returns an Error, which is false on success. The file removed is that of the newest
  // record, webp.
  ASSERT_FALSE(store->Delete(Context(), first["path"].get<std::string>()));
  Answer after = Call("GET", "/media", "u1");
  EXPECT_EQ(after.body["data"]["count"], 2);
  // The total still includes the record whose file is gone, so count and total may differ even
  // when a page holds everything.
  EXPECT_EQ(after.body["data"]["total"], 3);
}

}  // namespace
}  // namespace korvane::api::handlers
