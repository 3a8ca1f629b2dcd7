// The generation and chat endpoints, called through their route adapter as a
// signed-in user, over a recording producer or the real in-memory queue.
#include "services/korvane/internal/api/handlers/generate_handler.h"

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/context.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/queue/errors.h"
#include "pkg/queue/job_run.h"
#include "pkg/queue/memory_queue.h"
#include "pkg/queue/testing/recording_producer.h"
#include "pkg/realtime/testing/recording_publisher.h"
#include "services/korvane/internal/api/endpoint.h"
#include "services/korvane/internal/api/handlers/chat_handler.h"

namespace korvane::api::handlers {
namespace {

using nlohmann::json;

using queue::testing::RecordingProducer;
using realtime::testing::RecordingPublisher;

// The status and parsed body of one answer. Code and Message read the error envelope, {"error":
// {"code", "message"}}, so ask for them only on a refused request: on a const json, operator[]
// needs the key to be there.
struct Reply {
  int status = 0;
  json body;
  std::string Code() const { return body["error"]["code"]; }
  std::string Message() const { return body["error"]["message"]; }
};

// Calls a route handler (an Endpoint of the handler under test) as `user`;
// null calls it signed out.
Reply Call(const http::Handler& handler, std::string_view method, std::string_view target, std::string body,
           const auth::User* user, std::string job_id = "") {
  // The handler is called directly, without a router, so method and target do not choose the
  // endpoint.
  http::Request r = http::testing::NewRequest(method, target, std::move(body));
  // Signing in means putting the user into the request's context; without one the endpoints here
  // answer 401.
  if (user != nullptr) r.ctx = auth::SetUser(r.ctx, *user);
  // No route pattern is matched here, so the {id} parameter is added by hand. An empty id adds
  // none, which is how the missing-id case is reached.
  if (!job_id.empty()) r.params.emplace_back("id", std::move(job_id));
  http::testing::ResponseRecorder rec;
  handler(rec, r);
  // With exceptions turned off, a body that is not JSON becomes a discarded value and does not
  // throw, so the status can still be checked.
  return {rec.Code(), json::parse(rec.Body(), nullptr, false)};
}

using GenerateMethod = Error (Generate::*)(http::ResponseWriter&, http::Request&, const auth::User&) const;

// `generate` enqueues on the recording producer but reads statuses from the memory queue, so a job
// it accepts cannot be followed. Tests that need a job to run build their own Generate with the
// memory queue on both sides.
class GenerateEndpointsTest : public ::testing::Test {
 protected:
  Reply Post(GenerateMethod method, const json& body, const auth::User* user) {
    return Call(Endpoint(generate, method), "POST", "/generate", body.dump(), user);
  }

  auth::User alice{.id = "usr_alice", .email = "alice@example.com"};
  std::shared_ptr<RecordingProducer> producer = std::make_shared<RecordingProducer>();
  std::shared_ptr<queue::MemoryQueue> queue =
      std::make_shared<queue::MemoryQueue>(Context(), logging::Logger());
  // Declared last because members are initialized in order of declaration, and this one copies the
  // two pointers above.
  std::shared_ptr<const Generate> generate = std::make_shared<const Generate>(producer, queue, logging::Logger());
};

// Follows the count from the request into the recorded payload, and checks that the job carries
// the id of the signed-in user, which the body never names.
TEST_F(GenerateEndpointsTest, ImageRequestsQueueAJobForTheCaller) {
  struct Case {
    json count;  // null: left out
    int queued;
  };
  // Each pair is the count sent and the count queued: left out or 0 gives 1, 9 is cut to 4, and -1
  // passes through unchanged.
  const Case cases[] = {{nullptr, 1}, {0, 1}, {2, 2}, {4, 4}, {9, 4}, {-1, -1}};
  for (const Case& c : cases) {
    json body = {{"prompt", "a red fox"}, {"aspectRatio", "3:2"}};
    if (!c.count.is_null()) body["count"] = c.count;
    Reply reply = Post(&Generate::GenerateImage, body, &alice);
    ASSERT_EQ(reply.status, 202) << reply.body.dump();
    // The producer is shared by all the cases, so the expected id grows with the jobs recorded:
    // "job-1" for the first case, "job-6" for the last. The outer parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(reply.body["data"], (json{{"jobId", "job-" + std::to_string(producer->jobs().size())}}));
    const queue::Job job = producer->jobs().back();
    EXPECT_EQ(job.type, "generate_image");
    EXPECT_EQ(job.user_id, "usr_alice");
    // The whole payload is compared, so a field added to or dropped from the image job fails here
    // too.
    EXPECT_EQ(job.payload,
              (json{{"prompt", "a red fox"}, {"count", c.queued}, {"aspectRatio", "3:2"}, {"userID", "usr_alice"}}))
        << c.count;
  }
}

// The third request leaves out the optional text fields, to show that the payload still has them,
// as "" and 0. The jobs are then read back in the order they were posted.
TEST_F(GenerateEndpointsTest, VideoAndTextPayloads) {
  ASSERT_EQ(Post(&Generate::GenerateVideo, {{"prompt", "waves"}, {"aspectRatio", "9:16"}, {"duration", "8s"}}, &alice).status, 202);
  ASSERT_EQ(Post(&Generate::GenerateText, {{"prompt", "hi"}, {"systemPrompt", "terse"}, {"maxTokens", 50}}, &alice).status, 202);
  ASSERT_EQ(Post(&Generate::GenerateText, {{"prompt", "hi"}}, &alice).status, 202);
  EXPECT_EQ(producer->jobs()[0].type, "generate_video");
  EXPECT_EQ(producer->jobs()[0].payload,
            (json{{"prompt", "waves"}, {"aspectRatio", "9:16"}, {"duration", "8s"}, {"userID", "usr_alice"}}));
  EXPECT_EQ(producer->jobs()[1].type, "generate_text");
  EXPECT_EQ(producer->jobs()[1].payload,
            (json{{"prompt", "hi"}, {"systemPrompt", "terse"}, {"maxTokens", 50}, {"userID", "usr_alice"}}));
  EXPECT_EQ(producer->jobs()[2].payload,
            (json{{"prompt", "hi"}, {"systemPrompt", ""}, {"maxTokens", 0}, {"userID", "usr_alice"}}));
}

// Each row is a request that must be stopped before the queue, with the exact status, code and
// message the client sees. The second half posts values that sit on the limits and must pass.
TEST_F(GenerateEndpointsTest, RefusedRequests) {
  struct Case {
    const char* name;
    GenerateMethod method;
    std::string body;
    const auth::User* user;
    int status;
    const char* code;
    const char* message;
  };
  // Each text is one character past its limit: 2001 against 2000 for image and video prompts, 5001
  // against 5000 for text prompts, 10001 against 10000 for the system prompt.
  const std::string p2001 = json{{"prompt", std::string(2001, 'x')}}.dump();
  const std::string p5001 = json{{"prompt", std::string(5001, 'x')}}.dump();
  const std::string system10001 = json{{"prompt", "p"}, {"systemPrompt", std::string(10001, 's')}}.dump();
  // Two kinds of 400 are told apart: VALIDATION_ERROR when a field breaks its rule, BAD_REQUEST
  // when the body cannot be read or the handler's own ratio check refuses it. The square video
  // sent signed out expects 401 and not 400, which fixes the order: the sign-in is checked before
  // the body.
  const Case cases[] = {
      {"image without prompt", &Generate::GenerateImage, R"({"count":2})", &alice, 400, "VALIDATION_ERROR", "validation failed"},
      {"image prompt too long", &Generate::GenerateImage, p2001, &alice, 400, "VALIDATION_ERROR", "validation failed"},
      {"video prompt too long", &Generate::GenerateVideo, p2001, &alice, 400, "VALIDATION_ERROR", "validation failed"},
      {"text prompt too long", &Generate::GenerateText, p5001, &alice, 400, "VALIDATION_ERROR", "validation failed"},
      {"system prompt too long", &Generate::GenerateText, system10001, &alice, 400, "VALIDATION_ERROR", "validation failed"},
      {"too many tokens", &Generate::GenerateText, R"({"prompt":"p","maxTokens":32769})", &alice, 400, "VALIDATION_ERROR", "validation failed"},
      {"billing-sized tokens", &Generate::GenerateText, R"({"prompt":"p","maxTokens":2147483647})", &alice, 400, "VALIDATION_ERROR", "validation failed"},
      {"negative tokens", &Generate::GenerateText, R"({"prompt":"p","maxTokens":-1})", &alice, 400, "VALIDATION_ERROR", "validation failed"},
      {"count not a number", &Generate::GenerateImage, R"({"prompt":"p","count":"two"})", &alice, 400, "BAD_REQUEST", "invalid request body"},
      {"no body", &Generate::GenerateText, "", &alice, 400, "BAD_REQUEST", "request body is required"},
      {"square video", &Generate::GenerateVideo, R"({"prompt":"p","aspectRatio":"1:1"})", &alice,
       400, "BAD_REQUEST", "video only supports 16:9 and 9:16 aspect ratios"},
      {"square video signed out", &Generate::GenerateVideo, R"({"prompt":"p","aspectRatio":"1:1"})", nullptr,
       401, "UNAUTHORIZED", "authentication required"},
      {"image signed out", &Generate::GenerateImage, R"({"prompt":"p"})", nullptr, 401, "UNAUTHORIZED", "authentication required"},
      {"video signed out", &Generate::GenerateVideo, R"({"prompt":"p","aspectRatio":"16:9"})", nullptr, 401, "UNAUTHORIZED", "authentication required"},
      {"text signed out", &Generate::GenerateText, R"({"prompt":"p"})", nullptr, 401, "UNAUTHORIZED", "authentication required"},
  };
  for (const Case& c : cases) {
    // Sent as raw text and not through Post, which dumps a json value and so could not send an
    // empty body.
    Reply reply = Call(Endpoint(generate, c.method), "POST", "/generate", c.body, c.user);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.Code(), c.code) << c.name;
    EXPECT_EQ(reply.Message(), c.message) << c.name;
  }
  // One check after the loop covers all the rows, since they share the producer: a refused request
  // that had still queued a job would show up here.
  EXPECT_TRUE(producer->jobs().empty());

  // The longest prompts and the bounds of maxTokens are queued.
  EXPECT_EQ(Post(&Generate::GenerateText, {{"prompt", std::string(5000, 'x')}}, &alice).status, 202);
  // Both upper limits are met exactly in one request: 10000 characters and 32768 tokens.
  EXPECT_EQ(Post(&Generate::GenerateText,
                 {{"prompt", "p"}, {"systemPrompt", std::string(10000, 's')}, {"maxTokens", 32768}}, &alice)
                .status,
            202);
  EXPECT_EQ(Post(&Generate::GenerateText, {{"prompt", "p"}, {"maxTokens", 0}}, &alice).status, 202);
  EXPECT_EQ(Post(&Generate::GenerateImage, {{"prompt", std::string(2000, 'x')}}, &alice).status, 202);
}

// Drives the error paths of Accept through the producer's `refuse` hook, whose error takes the
// place of a queued job: an unknown error gives 500, too many jobs 429, and no handler or no
// worker 503.
TEST_F(GenerateEndpointsTest, EnqueueFailuresAndRefusals) {
  // None of the known refusals is in this error, so the replies below must be 500 and must show
  // the handler's own words, not "connection refused".
  producer->refuse = [](const queue::Job&) { return errors::New("insert job: connection refused"); };
  const std::pair<GenerateMethod, const char*> cases[] = {
      {&Generate::GenerateImage, "failed to queue image generation"},
      {&Generate::GenerateVideo, "failed to queue video generation"},
      {&Generate::GenerateText, "failed to queue text generation"},
  };
  for (const auto& [method, message] : cases) {
    // A prompt alone is a valid body for all three endpoints, so the one request serves every row.
    Reply reply = Post(method, {{"prompt", "p"}}, &alice);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.Code(), "INTERNAL_ERROR");
    EXPECT_EQ(reply.Message(), message);
  }

  // A caller with too many unfinished jobs is told to wait.
  producer->refuse = [](const queue::Job&) { return errors::Wrap("enqueue: {}", queue::ErrTooManyJobs); };
  // The limit error arrives wrapped in "enqueue: ", so this also shows that it is recognised by
  // its cause and not by its text. The answer is the same for all three endpoints.
  for (const auto& [method, message] : cases) {
    Reply reply = Post(method, {{"prompt", "p"}}, &alice);
    EXPECT_EQ(reply.status, 429);
    EXPECT_EQ(reply.Code(), "TOO_MANY_REQUESTS");
    EXPECT_EQ(reply.Message(), "too many jobs in progress");
  }

  // Nothing would run the job: no provider in this process, or no live
  // worker for the type. Nothing is queued and the client hears why.
  struct Refusal {
    Error err;
    const char* message;
  };
  // The two texts are treated differently. A missing handler is answered with a fixed message
  // about configuration, while a missing worker keeps the queue's wording, stripped of the
  // "enqueue: " that was wrapped around it.
  const Refusal refusals[] = {
      {Error(R"(no handler registered for job type "generate_image")", {queue::ErrNoHandler}),
       "generation is not configured: no AI provider is set (LAOZHANG_API_KEY or GEMINI_API_KEY)"},
      {errors::Wrap("enqueue: {}", Error("no worker can run generate_image jobs", {queue::ErrNoWorker})),
       "no worker can run generate_image jobs"},
  };
  for (const Refusal& refusal : refusals) {
    // The lambda holds the row by reference, so it may be called only during the iteration that
    // set it; the next one replaces it.
    producer->refuse = [&](const queue::Job&) { return refusal.err; };
    Reply reply = Post(&Generate::GenerateImage, {{"prompt", "p"}}, &alice);
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.Code(), "SERVICE_UNAVAILABLE");
    EXPECT_EQ(reply.Message(), refusal.message);
  }
}

// Runs a job to its end on the real memory queue and reads back, through the status endpoint, the
// result that the job handler attached.
TEST_F(GenerateEndpointsTest, ACompletedJobsStatusCarriesItsResult) {
  const nlohmann::ordered_json made = {{"images", {{{"data", "https://store/m.png"}, {"isUrl", true}}}},
                                       {"provider", "fake"}, {"latencyMs", 5}};
  // Registered before the request is posted, so that the job finds a handler for its type. The
  // handler passes its result on through the context it was given and returns an empty Error for
  // success.
  queue->RegisterHandler("generate_image", [&](const Context& ctx, const queue::Job&) {
    queue::SetJobResult(ctx, made);
    return Error();
  });
  // The same queue is passed as producer and as reader, so the id from the 202 can be looked up.
  auto real = std::make_shared<const Generate>(queue, queue, logging::Logger());
  Reply accepted = Call(Endpoint(real, &Generate::GenerateImage), "POST", "/generate/image", R"({"prompt":"p"})", &alice);
  ASSERT_EQ(accepted.status, 202);
  std::string id = accepted.body["data"]["jobId"];
  json data;
  // The job runs apart from the request, so the test polls: up to 60000 rounds of at least 1 ms,
  // about a minute before it gives up. `data` starts as null, and operator[] turns a null json
  // into an object, so the first check is valid and simply finds no status.
  for (int i = 0; i < 60000 && data["status"] != "completed"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    data = Call(Endpoint(real, &Generate::GetJobStatus), "GET", "/generate/jobs/" + id, "", &alice, id).body["data"];
  }
  ASSERT_EQ(data["status"], "completed");
  // Converted to plain json, which sorts its keys, so the order of the fields does not count.
  EXPECT_EQ(data["result"], json(made));
}

// Two promises hold the job still halfway: `started` tells the test that the handler is running,
// and `release` lets it go on to fail. That makes the running state something the test can look at
// without racing the job.
TEST_F(GenerateEndpointsTest, JobStatusFollowsTheQueuedJobForItsOwnerOnly) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  queue->RegisterHandler("generate_image", [&](const Context&, const queue::Job&) {
    // A promise can be set only once, so the handler must run a single time; a second call would
    // throw here.
    started.set_value();
    released.wait();
    return errors::New("provider exploded");
  });
  auto real = std::make_shared<const Generate>(queue, queue, logging::Logger());
  // The id is given twice, in the target and as the path parameter; the handler reads only the
  // parameter.
  auto status = [&](const std::string& id, const auth::User* user) {
    return Call(Endpoint(real, &Generate::GetJobStatus), "GET", "/generate/jobs/" + id, "", user, id);
  };

  Reply accepted = Call(Endpoint(real, &Generate::GenerateImage), "POST", "/generate/image", R"({"prompt":"p"})", &alice);
  ASSERT_EQ(accepted.status, 202);
  std::string id = accepted.body["data"]["jobId"];
  // Without this wait the status could be read before the job has started, and "running" would not
  // be certain.
  started.get_future().wait();
  Reply running = status(id, &alice);
  ASSERT_EQ(running.status, 200) << running.body.dump();
  json data = running.body["data"];
  EXPECT_EQ(data["id"], id);
  EXPECT_EQ(data["type"], "generate_image");
  EXPECT_EQ(data["status"], "running");
  EXPECT_TRUE(data.contains("createdAt") && data.contains("startedAt"));
  // While the job is held, the fields that belong to its end must be absent, not null or empty.
  EXPECT_FALSE(data.contains("completedAt"));
  EXPECT_FALSE(data.contains("error"));

  // Only after the checks above, or the job could fail before its running state was read.
  release.set_value();
  json failed;
  // Polls as in the test above, because the failure is recorded some time after the handler is
  // released.
  for (int i = 0; i < 60000 && failed["status"] != "failed"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    failed = status(id, &alice).body["data"];
  }
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], "provider exploded");
  EXPECT_TRUE(failed.contains("completedAt"));
  // The "Z" marks the time as UTC.
  EXPECT_TRUE(failed["completedAt"].get<std::string>().ends_with("Z"));

  // Someone else's job and an unknown one look the same.
  auth::User bob{.id = "usr_bob"};
  // Bob asks for Alice's real job and Alice for one that was never made. Status, code and message
  // must agree, so that the answer does not give away that the first job exists.
  for (const auto& [job, user] : {std::pair{id, &bob}, std::pair{std::string("no-such-job"), &alice}}) {
    Reply hidden = status(job, user);
    EXPECT_EQ(hidden.status, 404);
    EXPECT_EQ(hidden.Code(), "NOT_FOUND");
    EXPECT_EQ(hidden.Message(), "job not found");
  }
  // Call adds no parameter for an empty id, so the handler finds none and answers 400 before it
  // asks the reader.
  Reply missing = status("", &alice);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.Message(), "job ID is required");
}

// Any reader error other than ErrJobNotFound must come out as a 500 with a fixed message, without
// the "connection reset" behind it.
TEST(JobStatusTest, AReaderFailureIsAnInternalError) {
  class BrokenReader final : public queue::JobReader {
   public:
    Result<queue::Job> GetJob(const Context&, std::string_view) const override {
      return Fail(errors::Wrap("get job: {}", errors::New("connection reset")));
    }
  };
  // The constructor takes a producer, but the status endpoint does not use it.
  auto generate = std::make_shared<const Generate>(std::make_shared<RecordingProducer>(),
                                                   std::make_shared<BrokenReader>(), logging::Logger());
  auth::User alice{.id = "usr_alice"};
  Reply reply = Call(Endpoint(generate, &Generate::GetJobStatus), "GET", "/generate/jobs/j", "", &alice, "j");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.Message(), "failed to get job status");
}

// Sending one chat message has two effects, a live event on the channel and a queued job for the
// answer, and both are checked against the same request.
TEST(ChatEndpointTest, BroadcastsTheMessageAndQueuesTheAnswer) {
  auto producer = std::make_shared<RecordingProducer>();
  auto publisher = std::make_shared<RecordingPublisher>();
  // The extra 250 ms show where the fraction is kept: the event's own timestamp equals `now`
  // exactly, while the timestamp in its JSON ends at "09:00:00Z".
  const auto now = std::chrono::sys_days(std::chrono::year(2025) / 1 / 31) + std::chrono::hours(9) +
                   std::chrono::milliseconds(250);
  // A clock that returns the same instant on every call makes the timestamps exact.
  auto chat = std::make_shared<const Chat>(producer, publisher, logging::Logger(), [now] { return now; });
  auto send = [&](const auth::User* user) {
    return Call(Endpoint(chat, &Chat::SendMessage), "POST", "/chat/messages", R"({"content":"hello all"})", user);
  };

  auth::User named{.id = "usr_1", .email = "one@example.com", .name = "Uno"};
  Reply reply = send(&named);
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  // The id is new on each run, so it is read from the reply and then looked for in the event. Its
  // expected size, 36, is the length of a UUID written as text.
  std::string id = reply.body["data"]["id"];
  EXPECT_EQ(reply.body["data"], (json{{"status", "sent"}, {"id", id}}));
  EXPECT_EQ(id.size(), 36u);

  ASSERT_EQ(publisher->sent().size(), 1u);
  EXPECT_EQ(publisher->sent()[0].channel, "channel:general");
  const realtime::SSEEvent event = publisher->sent()[0].sse;
  EXPECT_EQ(event.type, "chat");
  EXPECT_EQ(event.timestamp, now);
  EXPECT_EQ(event.job_id, id);
  EXPECT_EQ(event.message, "hello all");
  // Compared as dumped text, so the order of the keys is checked as well, which comparing json
  // values would not do.
  EXPECT_EQ(event.result->dump(),
            R"({"id":")" + id + R"(","content":"hello all","userId":"usr_1","userName":"Uno","timestamp":"2025-01-31T09:00:00Z"})");
  ASSERT_EQ(producer->jobs().size(), 1u);
  EXPECT_EQ(producer->jobs()[0].type, "ai_chat_response");
  EXPECT_EQ(producer->jobs()[0].payload,
            (json{{"content", "hello all"}, {"userID", "usr_1"}, {"channel", "channel:general"}}));

  // Who the message is shown as: never under the e-mail address.
  auth::User unnamed{.id = "usr_2", .email = "two@example.com"};
  auth::User bare{.id = "usr_3"};
  // Both users lack a name, one with an e-mail address and one without, and both must be shown as
  // "Anonymous" while the event still carries their id.
  const std::tuple<const auth::User*, const char*, const char*> senders[] = {
      {&unnamed, "usr_2", "Anonymous"}, {&bare, "usr_3", "Anonymous"}};
  for (const auto& [user, sender_id, sender_name] : senders) {
    // The publisher keeps the earlier messages, so the checks below read the last one.
    ASSERT_EQ(send(user).status, 200);
    EXPECT_EQ((*publisher->sent().back().sse.result)["userId"], sender_id);
    EXPECT_EQ((*publisher->sent().back().sse.result)["userName"], sender_name);
  }

  EXPECT_EQ(send(nullptr).status, 401);

  // An answer that cannot be queued does not change the reply.
  producer->refuse = [](const queue::Job&) { return errors::New("no handler"); };
  EXPECT_EQ(send(&named).status, 200);
  // The empty content breaks a validation rule, so this is a 400, unlike the failed enqueue just
  // above, which the sender does not notice.
  Reply empty = Call(Endpoint(chat, &Chat::SendMessage), "POST", "/chat/messages", R"({"content":""})", &named);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.Code(), "VALIDATION_ERROR");
}

}  // namespace
}  // namespace korvane::api::handlers
