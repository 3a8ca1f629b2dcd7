// Generation requests, job status, the chat channel and the event stream
// with its events.
#include <utility>

#include <fmt/format.h>

#include "pkg/openapi/record_schema.h"
#include "services/korvane/internal/api/handlers/chat_handler.h"
#include "services/korvane/internal/api/handlers/event_ticket_handler.h"
#include "services/korvane/internal/api/handlers/generate_handler.h"
#include "services/korvane/internal/api/openapi/operation.h"

namespace korvane::api::openapi::full {
namespace {

using doc::Value;

// Describes a string limited to the given values. With a single value, as in Enum({"sent"}), it
// acts as a constant.
doc::Schema Enum(std::initializer_list<std::string_view> values) {
  Value list = Value::array();
  for (std::string_view v : values) list.push_back(v);
  return doc::String().Set("enum", std::move(list));
}

// Starts from an empty schema and sets the type by hand, so further calls such as WithDescription
// can be chained on the result.
doc::Schema Bool() { return doc::Schema().Set("type", "boolean"); }

// One event type: its name and the fields it sets besides "type" and
// "timestamp"; every other field is left out of its JSON.
doc::Schema EventSchema(std::string_view type, std::string_view when, std::vector<std::string> fields,
                        std::optional<doc::Schema> result = std::nullopt) {
  // The one-value enum pins "type" to this event's name, which lets a typed client tell the
  // members of the StreamEvent union apart.
  doc::Properties properties = {{"type", Enum({type})}};
  // Only "type" is ever required at this level. The fields named by the caller, the timestamp and
  // the result are all described as optional, so a client has to allow for their absence.
  std::vector<std::string> required = {"type"};
  if (type != "connected") properties["timestamp"] = doc::DateTime().WithDescription("When the event was made");
  // Just four names are known here: jobId, progress, message and error. Any other name in the list
  // is passed over without an error, so a new common field needs its own line in this loop. For
  // generation_progress, {"jobId", "progress", "message"} gives five properties in all, counting
  // type and timestamp.
  for (const std::string& field : fields) {
    if (field == "jobId") properties[field] = doc::String().WithDescription("The job (for chat: the message)");
    if (field == "progress") properties[field] = doc::Int().WithDescription("Percent done");
    if (field == "message") properties[field] = doc::String();
    if (field == "error") properties[field] = doc::String().WithDescription("What failed");
  }
  // Moved out of the optional because the schema is not needed again. An event without a payload,
  // such as generation_failed, passes no result and gets no such property.
  if (result) properties["result"] = std::move(*result);
  return doc::Object(std::move(properties), std::move(required)).WithDescription(when);
}

// Describes an event's result object. The required list is given separately from the properties so
// that a field can be left optional, as provider is in ai_chat_chunk.
doc::Schema Fields(doc::Properties properties, std::vector<std::string> required) {
  return doc::Object(std::move(properties), std::move(required));
}

// The events a stream carries, by type.
std::vector<std::pair<std::string, doc::Schema>> Events() {
  // Plain schemas reused for the many fields that need no description of their own; being const,
  // they are copied into each place and never changed.
  const doc::Schema text = doc::String();
  const doc::Schema integer = doc::Int();
  // Each entry gives its type name twice, and the two must agree: the first becomes the schema's
  // name and its discriminator key, the second the value allowed in the "type" field. If they
  // differed, the mapping would lead a client to a schema that rejects the event. A new event
  // needs only a new entry here, because AddEventSchemas registers whatever this list returns. The
  // persona_updated entry refers to PersonaRecord, which AddJobs does not register itself, so that
  // name has to exist elsewhere in the finished document.
  return {
      {"connected", EventSchema("connected", "First on every stream; it has no timestamp.", {})},
      {"generation_started", EventSchema("generation_started", "A generation job began (user channel).",
                                         {"jobId", "message"})},
      {"generation_progress",
       EventSchema("generation_progress", "A generation job's progress (user channel).",
                   {"jobId", "progress", "message"})},
      {"generation_complete",
       EventSchema("generation_complete", "A generation job finished (user channel); progress 100.",
                   {"jobId", "progress", "message"},
                   doc::Object({}).Set("additionalProperties", true).WithDescription(
                       "Images: the stored images' URLs; videos: the stored video; texts: none"))},
      {"generation_failed", EventSchema("generation_failed", "A generation job failed (user channel).",
                                        {"jobId", "error"})},
      {"ai_chat_chunk",
       EventSchema("ai_chat_chunk", "The next piece of a generated text or chat answer.", {"jobId"},
                   Fields({{"streamId", doc::String().WithDescription("The job")},
                           {"text", text},
                           {"done", Bool().WithDescription("True on the last piece")},
                           {"provider", doc::String().WithDescription("The text provider; left out when unknown")}},
                          {"streamId", "text", "done"}))},
      {"chat", EventSchema("chat", "A message posted to channel:general.", {"jobId", "message"},
                           Fields({{"id", text},
                                   {"content", text},
                                   {"userId", text},
                                   {"userName", text},
                                   {"timestamp", doc::DateTime()}},
                                  {"id", "content", "userId", "userName", "timestamp"}))},
      {"persona_updated",
       EventSchema("persona_updated", "A persona was created or changed (channel:personas).", {},
                   doc::Ref("PersonaRecord"))},
      {"persona_spec_started", EventSchema("persona_spec_started", "The persona pipeline began its profile.",
                                           {"jobId", "message"})},
      {"persona_spec_complete",
       EventSchema("persona_spec_complete", "The persona's profile is written.", {"jobId", "message"},
                   Fields({{"personaId", text}}, {"personaId"}))},
      {"persona_image_started",
       EventSchema("persona_image_started", "A persona image is being made.", {"jobId", "message"},
                   Fields({{"position", integer}}, {"position"}))},
      {"persona_image_progress",
       EventSchema("persona_image_progress", "A persona image is stored.", {"jobId", "progress"},
                   Fields({{"position", integer}, {"url", text}}, {"position", "url"}))},
      {"persona_image_complete",
       EventSchema("persona_image_complete", "Every persona image is stored; progress 100.",
                   {"jobId", "progress", "message"}, Fields({{"personaId", text}}, {"personaId"}))},
      {"persona_video_started",
       EventSchema("persona_video_started", "A persona video is being made.", {"jobId", "message"},
                   Fields({{"motionType", text}}, {"motionType"}))},
      {"persona_video_complete",
       EventSchema("persona_video_complete", "A persona video is stored.", {"jobId", "message"},
                   Fields({{"motionType", text}, {"url", text}}, {"motionType", "url"}))},
      {"persona_video_failed",
       EventSchema("persona_video_failed", "A persona video failed and is skipped.", {"jobId", "error"},
                   Fields({{"motionType", text}}, {"motionType"}))},
      {"persona_failed", EventSchema("persona_failed", "The persona could not be made.", {"jobId", "error"})},
      {"album_anchor_complete",
       EventSchema("album_anchor_complete", "An album's anchor image is stored.", {},
                   Fields({{"albumId", text}, {"anchorUrl", text}}, {"albumId", "anchorUrl"}))},
      {"album_anchor_failed",
       EventSchema("album_anchor_failed", "An album's anchor image failed.", {},
                   Fields({{"albumId", text}, {"error", text}}, {"albumId", "error"}))},
      {"album_shot_generating",
       EventSchema("album_shot_generating", "An album shot is being made.", {},
                   Fields({{"albumId", text}, {"shotIndex", integer}}, {"albumId", "shotIndex"}))},
      {"album_shot_complete",
       EventSchema("album_shot_complete", "An album shot is stored.", {},
                   Fields({{"albumId", text}, {"shotIndex", integer}, {"imageUrl", text}},
                          {"albumId", "shotIndex", "imageUrl"}))},
      {"album_shot_failed",
       EventSchema("album_shot_failed", "An album shot failed.", {},
                   Fields({{"albumId", text}, {"shotIndex", integer}, {"error", text}},
                          {"albumId", "shotIndex", "error"}))},
  };
}

// "generation_started" -> "GenerationStartedEvent".
std::string EventSchemaName(std::string_view type) {
  // Underscores are dropped and the letter after each one is raised, so "ai_chat_chunk" becomes
  // "AiChatChunkEvent" and "chat" becomes "ChatEvent".
  std::string name;
  // Starts true so that the very first letter is raised as well.
  bool upper = true;
  for (char c : type) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The arithmetic holds for the letters a to z only: 'g' - 'a' + 'A' is 'G'. A digit or capital
    // at the start of a word would turn into some other character, so event types must begin each
    // word with a lower-case letter.
    name += upper ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return name + "Event";
}

// Registers one component schema for each entry of Events, then StreamEvent as the union of them
// all. The event stream's 200 answer refers to that union by name.
void AddEventSchemas(doc::OpenAPISpec& spec) {
  // The union's members and the discriminator's mapping are filled in the same loop, so an event
  // cannot be in one and be left out of the other.
  Value one_of = Value::array();
  Value mapping = Value::object();
  // The list is a temporary that lives until the loop ends, so its schemas can be moved out
  // instead of copied. The type is a separate member of the pair and stays usable after that move.
  for (auto& [type, schema] : Events()) {
    std::string name = EventSchemaName(type);
    spec.WithSchema(name, std::move(schema));
    one_of.push_back(doc::Ref(name));
    // The mapping is needed because the value on the wire is not the schema's name:
    // "generation_started" has to lead to GenerationStartedEvent. Without it, OpenAPI tools would
    // look for a schema called generation_started.
    mapping[type] = "#/components/schemas/" + name;
  }
  spec.WithSchema("StreamEvent",
                  doc::Schema()
                      .Set("oneOf", std::move(one_of))
                      .Set("discriminator", {{"propertyName", "type"}, {"mapping", std::move(mapping)}})
                      .WithDescription("One event of the stream, sent as the line \"data: <the event as JSON>\" "
                                       "followed by an empty line. The type names the event."));
}

}  // namespace

// Adds the schemas first and then the operations, which refer to them by name. The three
// generation routes share one builder; the job, chat and event routes are written out one by one.
void AddJobs(doc::OpenAPISpec& spec) {
  using namespace handlers;
  const std::string api = "/api/korvane";

  spec.WithSchema("GenerateImageRequest", doc::RecordSchema<GenerateImageRequest>());
  // The record's own schema is kept and only aspectRatio is edited. The empty string is among the
  // allowed values because a client may send it to ask for the default, just as it may leave the
  // field out.
  spec.WithSchema("GenerateVideoRequest",
                  WithProperty(doc::RecordSchema<GenerateVideoRequest>(), "aspectRatio", [](Value& p) {
                    p["enum"] = Value::array({"", "16:9", "9:16"});
                    p["description"] = "Empty or absent for the provider's default";
                  }));
  spec.WithSchema("GenerateTextRequest", doc::RecordSchema<GenerateTextRequest>());
  spec.WithSchema("SendMessageRequest", doc::RecordSchema<SendMessageRequest>());
  spec.WithSchema("JobAccepted", doc::Object({{"jobId", doc::UUID().WithDescription("The queued job")}}, {"jobId"}));
  // The required list holds the four fields present from the moment a job is queued. A pending job
  // therefore has no startedAt, completedAt, error or result, and a client should test for them
  // instead of expecting null.
  spec.WithSchema("Job", doc::Object({{"id", doc::UUID()},
                                      {"type", Enum({"generate_image", "generate_video", "generate_text"})},
                                      {"status", Enum({"pending", "running", "completed", "failed"})},
                                      {"createdAt", doc::DateTime()},
                                      {"startedAt", doc::DateTime().WithDescription("Left out until it starts")},
                                      {"completedAt", doc::DateTime().WithDescription("Left out until it ends")},
                                      {"error", doc::String().WithDescription("Why it failed; left out otherwise")},
                                      {"result", doc::Schema().WithDescription(
                                                     "What the job's completion event carried (the stored images "
                                                     "or video), for a client that missed it; left out otherwise")}},
                                     {"id", "type", "status", "createdAt"}));
  spec.WithSchema("StreamTicketRequest",
                  WithProperty(doc::RecordSchema<StreamTicketRequest>(), "channel", [](Value& p) {
                    p["description"] = "The channel the ticket opens, by the event stream's rule";
                    p["example"] = "channel:general";
                  }));
  // The 30 seconds appear as text here, in the ticket route's description and in the streamTicket
  // security scheme, so a new lifetime has to be written in all of these places.
  spec.WithSchema("StreamTicket",
                  doc::Object({{"ticket", doc::String().WithDescription(
                                              "Single use: pass it as the query parameter \"ticket\" of GET "
                                              "/api/korvane/events with the same channel")},
                               {"expiresAt", doc::DateTime().WithDescription("The ticket opens no stream after this "
                                                                             "(30 seconds after it was made)")}},
                              {"ticket", "expiresAt"}));
  spec.WithSchema("ChatSent", doc::Object({{"status", Enum({"sent"})}, {"id", doc::UUID()}}, {"status", "id"}));
  AddEventSchemas(spec);

  // Put in front of each generation route's own note by plain joining, which is why the extra
  // texts below start with a space.
  const std::string queue_note =
      "Answers at once with the job's identifier; the work runs as a job whose progress arrives as events on the "
      "stream of \"user:<your id>\", and whose status GET /generate/jobs/{id} reports.";
  // Shared by the generation routes and the chat route; the video route swaps in a longer text of
  // its own.
  const Answer invalid = Failure(400, "The body is missing, malformed or fails validation");
  const Answer too_many = TooManyJobs();
  const Answer failed_queue = Failure(500, "The job could not be queued (\"failed to queue ... generation\")");
  // Returns the operation without adding it to the document, so the caller can still change its
  // answers before Add is called.
  auto generation = [&](std::string what, std::string summary, std::string extra, std::string record,
                        std::vector<Answer> more) {
    // The order matters: the 400 answer must stay at index 1, because the video route replaces it
    // by position. Extra answers go after these three, so they cannot shift it.
    std::vector<Answer> answers = {Data(202, "Queued", doc::Ref("JobAccepted")), invalid, failed_queue};
    answers.insert(answers.end(), more.begin(), more.end());
    // The id is made by raising the first letter of the path word: "image" gives the path
    // /api/korvane/generate/image and the id generateImage. The word must not be empty and must
    // start with a lower-case letter.
    return Operation{.method = "post",
                     .path = api + "/generate/" + what,
                     .id = "generate" + std::string(1, static_cast<char>(what[0] - 'a' + 'A')) + what.substr(1),
                     .tag = "Generation",
                     .summary = std::move(summary),
                     .description = queue_note + extra,
                     .body = doc::Ref(record),
                     .answers = std::move(answers),
                     .limit = CostLimit()};
  };
  // The count rule is told in words only, so a request for 6 images is described as accepted and
  // treated as 4, not as refused.
  Operation image = generation("image", "Ask for images", " A count of 0 or none means 1; above 4 means 4.",
                               "GenerateImageRequest", {});
  Operation video = generation("video", "Ask for a video", " The aspect ratio is empty, \"16:9\" or \"9:16\".",
                               "GenerateVideoRequest", {});
  // Replaces the general 400 answer instead of adding a second one, since an OpenAPI operation
  // holds a single answer per status code. The aspect ratio message then shares the entry with the
  // ordinary body failures.
  video.answers[1] = Failure(400, "The body is missing, malformed or fails validation, or the aspect ratio is "
                                  "another (\"video only supports 16:9 and 9:16 aspect ratios\")");
  Operation text = generation("text", "Ask for a text", " The text also arrives piece by piece as ai_chat_chunk "
                                                        "events.",
                              "GenerateTextRequest", {});
  // Goes through pointers so that the answers are appended to the operations themselves and not to
  // copies. This comes after the video route's replacement, and each operation is complete before
  // it is added.
  for (Operation* op : {&image, &video, &text}) {
    op->answers.push_back(too_many);
    op->answers.push_back(NoRunner());
    Add(spec, *op);
  }
  // The 404 covers both an unknown job and one of another user, so no separate 403 is listed and a
  // client cannot tell the two cases apart.
  Add(spec, {.method = "get",
             .path = api + "/generate/jobs/{id}",
             .id = "getJob",
             .tag = "Generation",
             .summary = "A generation job's status",
             .description = "Another user's job answers like an unknown one. A finished job stays readable for "
                            "JOB_RETENTION (24 hours by default).",
             .parameters = {PathText("id", "The job's identifier")},
             .answers = {Data(200, "The job", doc::Ref("Job")), Failure(404, "No such job (\"job not found\")")}});
  // Answers 200 and not 202, as the message is already posted when the answer is sent; only the
  // model's reply comes later, on the stream. A missing AI provider means no reply, not a failure,
  // so no answer is listed for it. The limit text is the one used by the generation routes.
  Add(spec, {.method = "post",
             .path = api + "/chat/messages",
             .id = "sendChatMessage",
             .tag = "Chat",
             .summary = "Post to the shared chat channel",
             .description = "The message goes out at once as a chat event on channel:general, and a language "
                            "model's answer follows there as ai_chat_chunk events (none when no AI provider is "
                            "configured).",
             .body = doc::Ref("SendMessageRequest"),
             .answers = {Data(200, "Posted", doc::Ref("ChatSent")), invalid},
             .limit = CostLimit()});

  // The pattern is anchored at both ends, so the whole value has to match. "channel:general" fits,
  // while "channel:General" and "channel:" do not; capitals are allowed only in the user form.
  // Query parameters are optional in OpenAPI unless marked, hence the explicit required flag.
  doc::Parameter channel =
      doc::QueryParamWithSchema(
          "channel",
          "\"user:<your user id>\" for your own events, or \"channel:<name>\" for a named channel such as "
          "channel:general (chat) or channel:personas; names are 1 to 64 lower-case letters, digits, \"_\" or \"-\"",
          doc::String().WithPattern("^(user:[A-Za-z0-9_-]{1,64}|channel:[a-z0-9_-]{1,64})$")
              .WithExample("channel:general"))
          .Set("required", true);
  // Described under GET alone, although the route serves every method; FullSpecTest accepts that
  // for such routes. The refusals use Text and not Failure because they are sent as plain text
  // outside the JSON envelope. The 429 here counts streams open at the same moment, not requests
  // per minute, so no rate limit is given.
  Add(spec, {.method = "get",
             .path = api + "/events",
             .id = "openEventStream",
             .tag = "Events",
             .summary = "Follow a channel's live events",
             .description = "A server-sent event stream: each event is a line \"data: <JSON>\" and an empty line, "
                            "and a comment \": keepalive\" comes every 30 seconds. The route answers any method "
                            "alike. Events sent while nobody listens are not kept. At most SSE_MAX_STREAMS_PER_USER "
                            "(16 by default) streams per user are open at once. The stream belongs to the session "
                            "of the token or ticket it was opened with and ends when that session does. A spent, "
                            "expired, unknown or other channel's ticket is answered 401 like a missing token.",
             .access = Access::kSessionOrTicket,
             .parameters = {channel},
             .answers = {{.status = 200,
                          .description = "The stream; its first event is {\"type\":\"connected\"}",
                          .schema = doc::Ref("StreamEvent"),
                          .content_type = "text/event-stream"},
                         Text(400, "No channel (\"channel parameter required\") or a malformed one (\"channel must "
                                   "be user:<id> or channel:<id>\"), as plain text",
                              "channel parameter required"),
                         Text(403, "Another user's channel, as plain text", "forbidden: not your channel"),
                         Text(429, "Too many open streams of this user, as plain text", "too many open streams")},
             .may_fail_internally = false});
  // Asks for the channel up front because the ticket is tied to it: one issued for channel:general
  // is refused with 401 on channel:personas. The per-minute figure is taken from the handler's
  // constant, so this text follows a change there, unlike the 30 seconds, which are written by
  // hand.
  Add(spec, {.method = "post",
             .path = api + "/events/ticket",
             .id = "createStreamTicket",
             .tag = "Events",
             .summary = "A single-use ticket that opens an event stream",
             .description = "For a browser's native EventSource, which cannot send the Authorization header: "
                            "open GET /api/korvane/events?channel=<the same channel>&ticket=<ticket> within 30 "
                            "seconds. The ticket opens one stream, as this user and session, and is spent by its "
                            "first use; a stream that ends needs a new ticket. The channel rule is the event "
                            "stream's.",
             .body = doc::Ref("StreamTicketRequest"),
             .answers = {Data(201, "The ticket", doc::Ref("StreamTicket")),
                         Failure(400, "No channel or a malformed one (\"channel must be user:<id> or "
                                      "channel:<id>\"), or a body that fails validation"),
                         Failure(403, "Another user's channel (\"forbidden: not your channel\")"),
                         Failure(503, "The ticket store (Redis in database mode) cannot be reached")},
             .limit = fmt::format("At most {} tickets per minute per signed-in user.", handlers::kStreamTicketsPerMinute)});
}

}  // namespace korvane::api::openapi::full
