/*
 * Turns a short Operation record into a full OpenAPI operation and adds it to a spec. Route code
 * describes its answers with small builders, which decide between the JSON envelope, plain text
 * and no body. Add then fills in the answers that follow from the access kind, the body limit, the
 * rate limit and possible internal failure, leaving alone a status the route has described itself.
 * The access kind is expressed twice, as a security list for tools and as a sentence for readers,
 * and the two must agree.
 */
#include "services/korvane/internal/api/openapi/operation.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "pkg/middleware/rate_limit.h"

namespace korvane::api::openapi::full {
namespace {

using doc::Value;

bool Lists(const Operation& op, int status) {
  return std::any_of(op.answers.begin(), op.answers.end(), [&](const Answer& a) { return a.status == status; });
}

// The outer array lists alternatives, of which one has to be met; an empty array means no
// authentication. The names must match the security schemes declared in the spec. kToken and
// kTokenExpiredOk give the same list, since OpenAPI cannot express the difference; AccessSentence
// does.
Value Security(Access access) {
  switch (access) {
    case Access::kPublic:
      return Value::array();
    case Access::kToken:
    case Access::kTokenExpiredOk:
      return Value::array({{{"bearerToken", Value::array()}}});
    case Access::kSession:
      return Value::array({{{"liveSession", Value::array()}}});
    case Access::kTokenIfAuthEnabled:
      // The empty object beside bearerToken is OpenAPI's way of making the token optional.
      return Value::array({{{"bearerToken", Value::array()}}, Value::object()});
    case Access::kSessionOrTicket:
      return Value::array({{{"liveSession", Value::array()}}, {{"streamTicket", Value::array()}}});
  }
  return Value::array();
}

std::string AccessSentence(Access access) {
  switch (access) {
    case Access::kPublic:
      return "Public: no token needed.";
    case Access::kToken:
      return "Needs a bearer token from a sign-in; its session is not checked.";
    case Access::kTokenExpiredOk:
      return "Needs a bearer token from a sign-in; one that expired up to 30 days ago is accepted, and the service "
             "checks that its session is still live.";
    case Access::kSession:
      return "Needs a bearer token from a sign-in whose session is still live (not signed out or revoked).";
    case Access::kTokenIfAuthEnabled:
      return "Needs a bearer token when the service runs with AUTH_ENABLED; public otherwise. The session is not "
             "checked.";
    case Access::kSessionOrTicket:
      return "Needs a bearer token from a sign-in whose session is still live, or instead (for a browser's "
             "EventSource, which cannot send the header) a stream ticket from POST /api/korvane/events/ticket in "
             "the query parameter \"ticket\"; the ticket's session must still be live too.";
  }
  // Reached only for a value outside the enumerators; Add skips the empty sentence.
  return {};
}

}  // namespace

// A route with token access that lists 200 and 404, has no limit and may fail internally ends up
// with 200, 404, 401, 413 and 500.
void Add(doc::OpenAPISpec& spec, const Operation& op) {
  std::vector<Answer> answers = op.answers;
  if (op.access != Access::kPublic && !Lists(op, 401)) {
    answers.push_back(Failure(401, op.access == Access::kSession || op.access == Access::kSessionOrTicket
                                       ? "No token, an invalid one, or one whose session has ended"
                                       : "No token or an invalid one"));
  }
  if (!Lists(op, 413)) {
    // The server refuses an oversize body of any route before reading it.
    answers.push_back(Text(413, "A body larger than SERVER_MAX_BODY_BYTES (1 MiB by default), refused before it is "
                                "read, as plain text",
                           "413 Request Entity Too Large"));
  }
  // A route that lists TooManyJobs keeps it, as that answer already covers the limiter.
  if (!op.limit.empty() && !Lists(op, 429)) answers.push_back(RateLimited());
  if (op.may_fail_internally && !Lists(op, 500)) answers.push_back(Failure(500, "Unexpected failure"));

  Value responses = Value::object();
  for (const Answer& answer : answers) {
    Value response = {{"description", answer.description}};
    if (answer.schema) response["content"] = {{answer.content_type, {{"schema", *answer.schema}}}};
    // Adds a second media type beside the first. It has to follow the line above, which replaces
    // the whole content object.
    if (!answer.text_example.empty()) {
      response["content"]["text/plain"] = {{"schema", doc::String().WithExample(answer.text_example)}};
    }
    // Responses are keyed by status, so a second answer with the same status would replace the
    // first. Two causes of one status therefore have to share one answer.
    responses[std::to_string(answer.status)] = std::move(response);
  }

  std::string description = op.description;
  // Puts a blank line between paragraphs but none at the start, so a route without a description
  // begins with its access sentence.
  auto append = [&](const std::string& sentence) {
    if (sentence.empty()) return;
    if (!description.empty()) description += "\n\n";
    description += sentence;
  };
  append(AccessSentence(op.access));
  append(op.limit);

  doc::Operation operation = {{"operationId", op.id},
                              {"summary", op.summary},
                              {"description", description},
                              {"tags", Value::array({op.tag})},
                              {"security", Security(op.access)},
                              {"responses", std::move(responses)}};
  if (!op.parameters.empty()) {
    Value parameters = Value::array();
    for (const doc::Parameter& p : op.parameters) parameters.push_back(p);
    operation["parameters"] = std::move(parameters);
  }
  if (op.body) operation["requestBody"] = doc::RequestBody(*op.body);
  spec.AddPath(op.path, op.method, std::move(operation));
}

doc::Schema Envelope(doc::Schema data) {
  return doc::Object({{"data", std::move(data)}, {"meta", doc::Ref("Meta")}}, {"data", "meta"});
}

Answer Data(int status, std::string description, doc::Schema data) {
  return {.status = status, .description = std::move(description), .schema = Envelope(std::move(data))};
}

Answer Failure(int status, std::string description) {
  return {.status = status, .description = std::move(description), .schema = doc::Ref("ErrorEnvelope")};
}

// With no schema set, Add writes a response that has only a description.
Answer Empty(int status, std::string description) { return {.status = status, .description = std::move(description)}; }

Answer Text(int status, std::string description, std::string_view example) {
  return {.status = status,
          .description = std::move(description),
          .schema = doc::String().WithExample(example),
          .content_type = "text/plain"};
}

Answer RateLimited() {
  std::string body(middleware::kRateLimitedBody);
  // Drops one trailing newline so that the example shows the text alone; the check for an empty
  // body has to come first, as back() needs a character.
  if (!body.empty() && body.back() == '\n') body.pop_back();
  return Text(429,
              "Past the rate limit: this plain-text body (JSON-like text, not the envelope), sent as text/plain",
              body);
}

// Goes into Operation::limit, where being non-empty is also what makes Add document a 429.
std::string CostLimit() {
  return "Rate limit: GENERATION_RATE_LIMIT requests (30 by default) per minute and signed-in user, shared by the "
         "routes that cost AI provider money (generation, chat posts, creating a persona, an album's anchor and "
         "shots); past it the answer is the limiter's 429 text.";
}

// One status with two possible bodies: the envelope goes under the answer's content type and the
// limiter's text under text/plain. The example is read back from RateLimited, so that its wording
// has one source; this relies on Text having set "example".
Answer TooManyJobs() {
  return {.status = 429,
          .description = "Past the rate limit (the limiter's text), or 16 generation jobs of this user are still "
                         "pending or running (TOO_MANY_REQUESTS \"too many jobs in progress\", in the envelope)",
          .schema = doc::Ref("ErrorEnvelope"),
          .text_example = RateLimited().schema->json()["example"].get<std::string>()};
}

Answer NoRunner() {
  return Failure(503, "Nothing would run the job, so nothing was queued (SERVICE_UNAVAILABLE): in standalone mode "
                      "no AI provider is configured (\"generation is not configured: ...\"); in database mode "
                      "workers are registered but none that is running handles the job's type (\"no worker can "
                      "run generate_image jobs\")");
}

// Copies the properties, lets change edit one of them in place and puts the whole set back. A name
// that the schema lacks would be added as a new property, so it has to match the record's field
// exactly.
doc::Schema WithProperty(doc::Schema schema, const std::string& name,
                         const std::function<void(doc::Value&)>& change) {
  Value properties = schema.json()["properties"];
  change(properties[name]);
  return std::move(schema).Set("properties", std::move(properties));
}

// Copies the property keyword by keyword into a new schema, for use as a parameter. If the object
// has no properties or lacks the name, the result is an empty schema and not an error.
doc::Schema PropertyOf(const doc::Schema& object, const std::string& name) {
  doc::Schema out;
  auto properties = object.json().find("properties");
  if (properties == object.json().end() || !properties->contains(name)) return out;
  for (const auto& [key, value] : (*properties)[name].items()) out.Set(key, value);
  return out;
}

doc::Parameter PathText(std::string_view name, std::string_view description) {
  return doc::PathParamWithSchema(name, description, doc::String());
}

// The default is documentation only: QueryInt("limit", ..., 50) gives an integer schema with
// default 50, and the handler has to apply the same number itself.
doc::Parameter QueryInt(std::string_view name, std::string_view description, int default_value) {
  return doc::QueryParamWithSchema(name, description, doc::Int().WithDefault(default_value));
}

}  // namespace korvane::api::openapi::full
