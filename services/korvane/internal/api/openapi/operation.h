// The pieces the complete API description is assembled from: one Operation
// record per route (its access rule, parameters, body, answers and limits),
// the shared envelope and error shapes, and the areas that add their routes.
// Internal to the description; full_spec.h is its face.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/openapi/schema.h"
#include "pkg/openapi/spec.h"

namespace korvane::api::openapi::full {

namespace doc = ::korvane::openapi;

// Who may call a route, as the route table decides it.
enum class Access {
  kPublic,              // no token
  kToken,               // a valid bearer token, no session check
  kTokenExpiredOk,      // a bearer token that may have expired; the service checks its session
  kSession,             // a valid bearer token whose session is still live
  kTokenIfAuthEnabled,  // a bearer token when AUTH_ENABLED, else public
  kSessionOrTicket,     // as kSession, or a stream ticket in the query (the event stream)
};

// One answer of a route. Without a schema the answer has no body.
struct Answer {
  int status = 200;
  std::string description{};
  std::optional<doc::Schema> schema{};
  std::string content_type = "application/json";
  // A JSON answer that may also come as plain text (the limiters' 429): an
  // example of that text.
  std::string text_example{};
};

struct Operation {
  std::string method{};  // lower case
  std::string path{};    // the whole path, prefix included
  std::string id{};      // operationId
  std::string tag{};
  std::string summary{};
  std::string description{};
  Access access = Access::kSession;
  std::vector<doc::Parameter> parameters{};
  std::optional<doc::Schema> body{};
  std::vector<Answer> answers{};
  // How the route is rate limited, a sentence for the description; empty: not limited.
  std::string limit{};
  // The answers that are not the JSON envelope (plain-text refusals and
  // the like) are listed by their own Answer; this adds the envelope's 500.
  bool may_fail_internally = true;
};

// Adds the operation with its security, the 401 answer its access implies,
// the server's 413 for an oversize body, the limit's 429 and the envelope's
// 500.
void Add(doc::OpenAPISpec& spec, const Operation& operation);

// {"data": <data>, "meta": Meta}: the success envelope.
doc::Schema Envelope(doc::Schema data);
// An answer in the success envelope.
Answer Data(int status, std::string description, doc::Schema data);
// An answer in the error envelope.
Answer Failure(int status, std::string description);
// An answer without a body.
Answer Empty(int status, std::string description);
// A plain-text answer with the given example text.
Answer Text(int status, std::string description, std::string_view example);

// The rate limiters' answer past their limit: 429 plain text.
Answer RateLimited();

// The limit of the routes that cost AI provider money, a sentence for the
// description, and their 429: the limiter's text, or the envelope when the
// caller's unfinished jobs are at the cap.
std::string CostLimit();
Answer TooManyJobs();
// The 503 of a route that queues a job nothing would run.
Answer NoRunner();

// The object schema with one property's schema changed by `change` (a
// bound or an enumeration that a handler checks itself, not its record).
doc::Schema WithProperty(doc::Schema schema, const std::string& name,
                         const std::function<void(doc::Value&)>& change);

// One property's schema of an object schema (empty when it has none), e.g.
// a query parameter's from the handler's query record.
doc::Schema PropertyOf(const doc::Schema& object, const std::string& name);

// A path parameter holding text (identifiers that are not UUIDs everywhere).
doc::Parameter PathText(std::string_view name, std::string_view description);
// The limit/offset pair of a list, read as integers with these defaults.
doc::Parameter QueryInt(std::string_view name, std::string_view description, int default_value);

// Each area adds its component schemas and its routes.
void AddFrame(doc::OpenAPISpec& spec);     // health, readiness, this description, examples
void AddAccounts(doc::OpenAPISpec& spec);  // sign-in, the account, sessions
void AddJobs(doc::OpenAPISpec& spec);      // generation, jobs, chat, the event stream
void AddLibrary(doc::OpenAPISpec& spec);   // media, the store's own files, albums, personas

}  // namespace korvane::api::openapi::full
