// The album endpoints as a signed-in user over the in-memory repository: the
// handlers are mounted on a router with the route table's patterns, and a
// recording producer stands in for the job queue (the test plays the job
// handlers' part through the repository).
#include "services/korvane/internal/api/handlers/album_handler.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/app/handler.h"
#include "pkg/auth/context.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/httprouter/router.h"
#include "pkg/queue/testing/recording_producer.h"
#include "services/korvane/internal/api/endpoint.h"
#include "services/korvane/internal/adapter/memory/album_repository.h"

namespace korvane::api::handlers {
namespace {

using album::ShotStatus;
using nlohmann::json;

// One answer as the tests see it. The body stays a null JSON value when the response had none, as
// after a 204. Data() is for success replies, Code() and Message() for error replies: body is
// const inside them, and nlohmann's const operator[] requires the key to exist.
struct Reply {
  int status = 0;
  json body;
  json Data() const { return body["data"]; }
  std::string Code() const { return body["error"]["code"]; }
  std::string Message() const { return body["error"]["message"]; }
};

// Drives the album routes end to end through the router. repo and producer are shared with the
// service, so a test can write a job's result or make the queue refuse and then see the effect
// over HTTP. Their default initializers run before the constructor body, which is why the service
// can be built from them there. GoogleTest makes a new fixture for each test, so the albums of one
// test are not seen by another.
class AlbumEndpointsTest : public ::testing::Test {
 protected:
  AlbumEndpointsTest() {
    auto handler = std::make_shared<const Album>(
        std::make_shared<const service::AlbumService>(repo, producer, logging::Logger()), logging::Logger());
    // The generic lambda accepts a pointer to whichever Album method the route needs and copies
    // the shared pointer, so all routes work on one handler.
    auto route = [handler](auto method) { return Endpoint(handler, method); };
    router.Get("/albums", route(&Album::List));
    router.Post("/albums", route(&Album::Create));
    router.Get("/albums/{id}", route(&Album::Get));
    router.Delete("/albums/{id}", route(&Album::Delete));
    router.Post("/albums/{id}/anchor", route(&Album::GenerateAnchor));
    router.Post("/albums/{id}/shots", route(&Album::GenerateAllShots));
    router.Post("/albums/{id}/shots/{index}", route(&Album::GenerateShot));
    router.Delete("/albums/{id}/shots/{index}", route(&Album::ResetShot));
  }

  // Sends one request through the router and collects the answer. The user defaults to u1, the
  // owner in these tests; an empty user leaves the context without one, which is how a signed-out
  // caller is played.
  Reply Call(std::string_view method, std::string_view target, std::string body = "", std::string user = "u1") {
    http::Request r = http::testing::NewRequest(method, target, std::move(body));
    if (!user.empty()) r.ctx = auth::SetUser(r.ctx, auth::User{.id = user});
    http::testing::ResponseRecorder rec;
    router.ServeHTTP(rec, r);
    // Passing false to parse gives a discarded value for malformed JSON instead of throwing here,
    // so the status can still be checked.
    return {rec.Code(), rec.Body().empty() ? json() : json::parse(rec.Body(), nullptr, false)};
  }

  // A new album of the portrait set for u1; its id.
  std::string CreatePortrait() {
    // The single x/y entry is only there to satisfy the rule of 1 to 20 shots. The portrait set
    // replaces it with its own six.
    Reply created = Call("POST", "/albums", json{{"name", "Me"}, {"subjectDesc", "a woman"}, {"templateSet", "portrait"},
                                                 {"shots", {{{"label", "x"}, {"direction", "y"}}}}}.dump());
    EXPECT_EQ(created.status, 201) << created.body.dump();
    return created.Data()["id"];
  }
  // The shot statuses in index order, read through GET so that they are what a client would see.
  std::vector<std::string> Statuses(const std::string& id) {
    std::vector<std::string> out;
    // Copied into a named value because Data() returns a temporary. Before C++23, looping directly
    // over its "shots" element would use a reference into an object already destroyed.
    const json shots = Call("GET", "/albums/" + id).Data()["shots"];
    for (const json& shot : shots) out.push_back(shot["status"]);
    return out;
  }

  std::shared_ptr<adapter::memory::AlbumRepository> repo = std::make_shared<adapter::memory::AlbumRepository>();
  std::shared_ptr<queue::testing::RecordingProducer> producer = std::make_shared<queue::testing::RecordingProducer>();
  httprouter::Router router;
};

// Covers both sources of shots, the named set and the request body, then the order of the list and
// its limit to the caller's own albums.
TEST_F(AlbumEndpointsTest, CreateFromATemplateSetOrTheBodysShots) {
  const std::string id = CreatePortrait();
  json album = Call("GET", "/albums/" + id).Data();
  EXPECT_EQ(album["userId"], "u1");
  EXPECT_EQ(album["name"], "Me");
  // An anchor not yet generated is sent as an empty string, while a shot's generatedAt and error
  // are left out altogether until they have a value.
  EXPECT_EQ(album["anchorUrl"], "");
  ASSERT_EQ(album["shots"].size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(album["shots"][i]["index"], i);
  EXPECT_EQ(album["shots"][0]["label"], "Headshot");
  EXPECT_EQ(album["shots"][5]["label"], "Editorial");
  EXPECT_FALSE(album["shots"][0].contains("generatedAt"));
  EXPECT_FALSE(album["shots"][0].contains("error"));

  // Without a set the body's entries are taken as they are, empty ones too.
  json shots = json::array();
  // Twenty is the most the list rule allows; CreateRefusals sends 21 to check the other side of
  // the limit.
  for (int i = 0; i < 20; ++i) shots.push_back({{"label", "s" + std::to_string(i)}, {"direction", "d"}});
  // Entry 3 loses its direction key entirely, not just its text. It must still be accepted, and
  // the missing direction comes back as an empty string.
  shots[3] = {{"label", ""}};
  Reply own = Call("POST", "/albums", json{{"name", "n"}, {"subjectDesc", "s"}, {"shots", shots}}.dump());
  ASSERT_EQ(own.status, 201) << own.body.dump();
  EXPECT_EQ(own.Data()["shots"].size(), 20u);
  EXPECT_EQ(own.Data()["shots"][19]["index"], 19);
  EXPECT_EQ(own.Data()["shots"][19]["label"], "s19");
  EXPECT_EQ(own.Data()["shots"][3]["direction"], "");

  Reply list = Call("GET", "/albums");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.Data().size(), 2u);
  EXPECT_EQ(list.Data()[1]["id"], id);  // newest first
  // A user without albums gets an empty array, not null, so a client can loop over the result
  // without a special case.
  EXPECT_EQ(Call("GET", "/albums", "", "u2").Data(), json::array());
}

// Sends bodies that must be refused with 400. Broken field rules answer VALIDATION_ERROR, while a
// missing body, a wrong JSON type or an unknown set answers BAD_REQUEST.
TEST_F(AlbumEndpointsTest, CreateRefusals) {
  const json one_shot = {{{"label", "a"}, {"direction", "b"}}};
  json twenty_one = json::array();
  for (int i = 0; i < 21; ++i) twenty_one.push_back({{"label", "a"}, {"direction", "b"}});
  struct Case {
    std::string name;
    std::string body;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown set", json{{"name", "n"}, {"subjectDesc", "s"}, {"shots", one_shot}, {"templateSet", "landscape"}}.dump(),
       "BAD_REQUEST", "unknown template set: landscape"},
      {"empty name", json{{"name", ""}, {"subjectDesc", "s"}, {"shots", one_shot}}.dump(), "VALIDATION_ERROR", ""},
      {"empty description", json{{"name", "n"}, {"subjectDesc", ""}, {"shots", one_shot}}.dump(), "VALIDATION_ERROR", ""},
      {"long name", json{{"name", std::string(101, 'n')}, {"subjectDesc", "s"}, {"shots", one_shot}}.dump(),
       "VALIDATION_ERROR", ""},
      {"no shots", json{{"name", "n"}, {"subjectDesc", "s"}, {"shots", json::array()}}.dump(), "VALIDATION_ERROR", ""},
      // The list rule holds even when a set replaces the entries.
      {"set without shots", json{{"name", "n"}, {"subjectDesc", "s"}, {"templateSet", "portrait"}}.dump(),
       "VALIDATION_ERROR", ""},
      {"21 shots", json{{"name", "n"}, {"subjectDesc", "s"}, {"shots", twenty_one}}.dump(), "VALIDATION_ERROR", ""},
      {"shots not a list", json{{"name", "n"}, {"subjectDesc", "s"}, {"shots", "portrait"}}.dump(), "BAD_REQUEST",
       "invalid request body"},
      {"no body", "", "BAD_REQUEST", "request body is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Call("POST", "/albums", c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.Code(), c.code);
    // An empty message in a case means the wording is not checked, only the status and the code.
    if (!c.message.empty()) {
      EXPECT_EQ(r.Message(), c.message);
    }
  }
  // None of the refused requests may have stored an album.
  EXPECT_EQ(Call("GET", "/albums").Data(), json::array());
}

// Follows one album from creation to regeneration. The job ids depend on the order of the calls:
// the anchor takes job-1, the first batch of six job-2 to job-7, the second batch job-8 and job-9,
// and the single shot job-10. A call added in between that queues a job shifts the later numbers.
TEST_F(AlbumEndpointsTest, ShotStateMachine) {
  const std::string id = CreatePortrait();
  Reply early = Call("POST", "/albums/" + id + "/shots");
  EXPECT_EQ(early.status, 422);
  EXPECT_EQ(early.Code(), "UNPROCESSABLE_ENTITY");
  EXPECT_EQ(early.Message(), "anchor must be generated before shots");
  // The one-shot route has the same precondition as the batch. Neither refusal uses up a job id,
  // since the anchor below still gets job-1.
  EXPECT_EQ(Call("POST", "/albums/" + id + "/shots/0").status, 422);

  Reply anchor = Call("POST", "/albums/" + id + "/anchor");
  ASSERT_EQ(anchor.status, 202);
  EXPECT_EQ(anchor.Data(), (json{{"jobId", "job-1"}}));
  // The id is stored on the album as soon as the job is queued, before there is a result.
  EXPECT_EQ(Call("GET", "/albums/" + id).Data()["anchorJobId"], "job-1");
  // The anchor job's result.
  ASSERT_FALSE(repo->UpdateAnchor(Context(), id, "u1", "http://s/anchor.png", "job-1"));

  Reply all = Call("POST", "/albums/" + id + "/shots");
  ASSERT_EQ(all.status, 202);
  EXPECT_EQ(all.Data()["jobIds"].size(), 6u);
  EXPECT_EQ(Statuses(id), std::vector<std::string>(6, "generating"));
  // With all six shots generating there is nothing pending or failed to pick, so the repeat gives
  // an empty list and not a conflict.
  EXPECT_EQ(Call("POST", "/albums/" + id + "/shots").Data(), (json{{"jobIds", json::array()}}));

  // The shot jobs finish: two complete, one fails.
  ASSERT_FALSE(repo->UpdateShot(Context(), id, "u1", 0, "", "http://s/0.png", ShotStatus::kComplete, ""));
  ASSERT_FALSE(repo->UpdateShot(Context(), id, "u1", 1, "", "http://s/1.png", ShotStatus::kComplete, ""));
  ASSERT_FALSE(repo->UpdateShot(Context(), id, "u1", 2, "", "", ShotStatus::kFailed, "quota"));
  // Completion gives shot 0 its generatedAt, and the failure text written for shot 2 is passed on
  // to the client as it was stored.
  json shots = Call("GET", "/albums/" + id).Data()["shots"];
  EXPECT_TRUE(shots[0].contains("generatedAt"));
  EXPECT_EQ(shots[2]["error"], "quota");

  // Reset returns a complete shot to pending with nothing left of its image.
  EXPECT_EQ(Call("DELETE", "/albums/" + id + "/shots/1").status, 204);
  json reset = Call("GET", "/albums/" + id).Data()["shots"][1];
  EXPECT_EQ(reset["status"], "pending");
  EXPECT_EQ(reset["imageUrl"], "");
  EXPECT_EQ(reset["jobId"], "");
  EXPECT_FALSE(reset.contains("generatedAt"));

  // Only the pending and the failed shot are queued again.
  Reply again = Call("POST", "/albums/" + id + "/shots");
  ASSERT_EQ(again.status, 202);
  // Two ids for shot 1, pending after its reset, and shot 2, which failed. Shot 0 is complete and
  // shots 3 to 5 are still generating, so the batch passes over them.
  EXPECT_EQ(again.Data()["jobIds"], (json{"job-8", "job-9"}));
  EXPECT_EQ(Statuses(id), (std::vector<std::string>{"complete", "generating", "generating", "generating",
                                                     "generating", "generating"}));

  // A single shot is queued again unless it is generating; "+3" is index 3.
  Reply single = Call("POST", "/albums/" + id + "/shots/0");
  ASSERT_EQ(single.status, 202);
  EXPECT_EQ(single.Data(), (json{{"jobId", "job-10"}}));
  EXPECT_EQ(Statuses(id)[0], "generating");
  // Shot 3 has been generating since the first batch. A 409 instead of a 400 therefore shows that
  // the leading plus sign was accepted.
  Reply busy = Call("POST", "/albums/" + id + "/shots/+3");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.Message(), "shot is already generating");
}

// Separates text that is no usable index, answered with 400, from a valid number past the album's
// six shots, answered with 404. The twenty-digit value does not fit a signed 64-bit integer and
// gets 400; 9223372036854775807 is the largest that does and gets 404.
TEST_F(AlbumEndpointsTest, ShotIndexes) {
  const std::string id = CreatePortrait();
  // With the anchor in place, POST cannot stop at the 422 for a missing anchor, so the answer
  // depends on the index alone.
  ASSERT_FALSE(repo->UpdateAnchor(Context(), id, "u1", "http://s/anchor.png", "j"));
  struct Case {
    std::string index;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"-1", 400, "shot index must be a non-negative integer"},
      {"x", 400, "shot index must be a non-negative integer"},
      {"1.5", 400, "shot index must be a non-negative integer"},
      {"0x1", 400, "shot index must be a non-negative integer"},
      {"99999999999999999999", 400, "shot index must be a non-negative integer"},
      {"6", 404, "album or shot not found"},
      {"9223372036854775807", 404, "album or shot not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    for (std::string_view method : {"POST", "DELETE"}) {
      Reply r = Call(method, "/albums/" + id + "/shots/" + c.index);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.Message(), c.message);
    }
  }
  // A refused index must neither queue a job nor change a shot.
  EXPECT_TRUE(producer->jobs().empty());
  EXPECT_EQ(Statuses(id), std::vector<std::string>(6, "pending"));
}

// Asks for u1's album as u2 and for an unknown id as u1, and expects the same status and message,
// so the answer does not reveal that an album exists.
TEST_F(AlbumEndpointsTest, AnotherUsersAlbumIsNotFoundEverywhere) {
  const std::string id = CreatePortrait();
  // The anchor is set so that ownership, not a missing anchor, is what stops u2 on the shot
  // routes.
  ASSERT_FALSE(repo->UpdateAnchor(Context(), id, "u1", "http://s/anchor.png", "j"));
  struct Case {
    std::string method, path, message;
  };
  const std::vector<Case> cases = {
      {"GET", "/albums/" + id, "album not found"},
      {"DELETE", "/albums/" + id, "album not found"},
      {"POST", "/albums/" + id + "/anchor", "album not found"},
      {"POST", "/albums/" + id + "/shots", "album not found"},
      {"POST", "/albums/" + id + "/shots/0", "album or shot not found"},
      {"DELETE", "/albums/" + id + "/shots/0", "album or shot not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Reply theirs = Call(c.method, c.path, "", "u2");
    EXPECT_EQ(theirs.status, 404);
    EXPECT_EQ(theirs.Code(), "NOT_FOUND");
    EXPECT_EQ(theirs.Message(), c.message);
    // Swaps the real id for an unknown one and keeps what follows it: "/albums/<id>/shots/0"
    // becomes "/albums/alb_missing/shots/0", and a bare album path has an empty rest.
    Reply missing = Call(c.method, "/albums/alb_missing" + c.path.substr(c.path.find(id) + id.size()), "", "u1");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.Message(), c.message);
  }
  // Reads the album as its owner to show that u2's DELETE and POST requests left it and its shots
  // unchanged and queued nothing.
  EXPECT_TRUE(producer->jobs().empty());
  EXPECT_EQ(Statuses(id), std::vector<std::string>(6, "pending"));

  EXPECT_EQ(Call("DELETE", "/albums/" + id).status, 204);
  EXPECT_EQ(Call("GET", "/albums/" + id).status, 404);
}

// A failing queue must answer 500 on the anchor and one-shot routes, so that it is not mistaken
// for the 404 of an album that does not exist.
TEST_F(AlbumEndpointsTest, AQueueThatRefusesIsNotAMissingAlbum) {
  const std::string id = CreatePortrait();
  ASSERT_FALSE(repo->UpdateAnchor(Context(), id, "u1", "http://s/anchor.png", "j"));
  // From here on the producer answers each job with this error. It is set after the anchor is
  // stored, so the shot routes get as far as queueing.
  producer->refuse = [](const queue::Job&) { return errors::New("no handler registered for job type"); };
  Reply anchor = Call("POST", "/albums/" + id + "/anchor");
  EXPECT_EQ(anchor.status, 500);
  EXPECT_EQ(anchor.Message(), "failed to queue anchor generation");
  Reply shot = Call("POST", "/albums/" + id + "/shots/0");
  EXPECT_EQ(shot.status, 500);
  EXPECT_EQ(shot.Message(), "failed to queue shot generation");
  // Every shot is skipped, and none is left "generating".
  EXPECT_EQ(Call("POST", "/albums/" + id + "/shots").Data(), (json{{"jobIds", json::array()}}));
  // A shot left generating without a job would be passed over by later batches, which take only
  // pending and failed shots.
  EXPECT_EQ(Statuses(id), std::vector<std::string>(6, "pending"));
}

// Album "a" does not exist and the POST requests have no body, so getting 401 instead of 404 or
// 400 shows that the sign-in check comes before the lookup and the body checks.
TEST_F(AlbumEndpointsTest, SignedOutCallersAreRefused) {
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/albums"}, {"POST", "/albums"}, {"GET", "/albums/a"}, {"DELETE", "/albums/a"},
           {"POST", "/albums/a/anchor"}, {"POST", "/albums/a/shots"}, {"POST", "/albums/a/shots/0"},
           {"DELETE", "/albums/a/shots/0"}}) {
    Reply r = Call(method, path, "", "");
    EXPECT_EQ(r.status, 401) << method << " " << path;
    EXPECT_EQ(r.Message(), "authentication required");
  }
}

}  // namespace
}  // namespace korvane::api::handlers
