// Health, readiness, this description and the example resource.
#include "services/korvane/internal/api/handlers/example_handler.h"
#include "pkg/openapi/record_schema.h"
#include "services/korvane/internal/api/openapi/operation.h"

namespace korvane::api::openapi::full {
namespace {

// The enum has a single entry, so each health route documents its own fixed word:
// HealthData("ready") admits "ready" and nothing else.
doc::Schema HealthData(std::string_view status) {
  return doc::Object({{"service", doc::String().WithExample("korvane")},
                      {"status", doc::String().Set("enum", doc::Value::array({status}))}},
                     {"service", "status"});
}

// Shared by the three operations on a single example. The name must match the {id} in their paths.
doc::Parameter ExampleID() {
  return doc::PathParamWithSchema("id", "The example's identifier", doc::UUID());
}

}  // namespace

// Adds the health routes and the description first, then the example schemas, then the operations
// that refer to them by name.
void AddFrame(doc::OpenAPISpec& spec) {
  // Add takes full paths, so /health and /ready are written without this prefix, and the rest put
  // it in front.
  const std::string api = "/api/korvane";
  // Public, so that a probe needs no token. Like the next three operations, it is marked as unable
  // to fail internally.
  Add(spec, {.method = "get",
             .path = "/health",
             .id = "rootHealth",
             .tag = "Health",
             .summary = "Liveness of the process",
             .description = "Answers 200 while the process serves requests.",
             .access = Access::kPublic,
             .answers = {Data(200, "The process is up", HealthData("ok"))},
             .may_fail_internally = false});
  // Differs from /health in meaning and in the status word: it speaks of a service that has
  // finished starting, not just of a running process.
  Add(spec, {.method = "get",
             .path = "/ready",
             .id = "rootReady",
             .tag = "Health",
             .summary = "Readiness of the process",
             .description = "Answers 200 once the service has started and serves requests.",
             .access = Access::kPublic,
             .answers = {Data(200, "The service takes requests", HealthData("ready"))},
             .may_fail_internally = false});
  // Lies under the API prefix and reports "healthy", so a client must not compare it with the root
  // route's "ok".
  Add(spec, {.method = "get",
             .path = api + "/health",
             .id = "apiHealth",
             .tag = "Health",
             .summary = "Health of the API",
             .access = Access::kPublic,
             .answers = {Data(200, "The API serves requests", HealthData("healthy"))},
             .may_fail_internally = false});
  // The answer is put together by hand, without Data, because the document is sent bare and not in
  // the envelope. Its schema is an object open to any property, so the description does not have
  // to describe its own format.
  Add(spec, {.method = "get",
             .path = api + "/openapi.json",
             .id = "apiDescription",
             .tag = "Health",
             .summary = "This description",
             .description = "The complete OpenAPI description of the API, as JSON (not in the envelope). The page "
                            "at /reference shows the same description for people.",
             .access = Access::kPublic,
             .answers = {{.status = 200,
                          .description = "The OpenAPI 3.0 document",
                          .schema = doc::Object({}).Set("additionalProperties", true)}},
             .may_fail_internally = false});

  // All five fields are required. The description is sent as an empty text when there is none, so
  // it is always present, unlike the account's optional fields.
  spec.WithSchema("Example", doc::Object({{"id", doc::UUID()},
                                          {"name", doc::String().WithExample("My Example")},
                                          {"description", doc::String().WithDescription("Empty when none")},
                                          {"created_at", doc::DateTime()},
                                          {"updated_at", doc::DateTime()}},
                                         {"id", "name", "description", "created_at", "updated_at"}));
  // Derived from the handlers' record types, so the documented bodies follow the records when
  // these change.
  spec.WithSchema("CreateExampleRequest", doc::RecordSchema<handlers::CreateExampleRequest>());
  spec.WithSchema("UpdateExampleRequest", doc::RecordSchema<handlers::UpdateExampleRequest>());
  // Used by the update alone, the one example route that takes both an id and a body. Both faults
  // answer 400, and a status has a single entry, so one text names them together.
  const Answer bad_id = Failure(400, "The id is not a UUID (\"invalid id format\"), or the body is missing, "
                                     "malformed or fails validation");
  // Shared by the three operations that name an example by its id.
  const Answer unknown = Failure(404, "No such example (\"example not found\")");
  // Used by the update. Creating has a second cause for a 409 and therefore spells out its own.
  const Answer duplicate = Failure(409, "Another example has this name (\"example with this name already exists\")");
  // Promises no order, so a client that wants a steady list has to sort it. An empty list is the
  // normal answer after a start.
  Add(spec, {.method = "get",
             .path = api + "/examples",
             .id = "listExamples",
             .tag = "Examples",
             .summary = "List examples",
             .description = "Every example, in no particular order. Examples live in memory and start empty.",
             .access = Access::kPublic,
             .answers = {Data(200, "The examples", doc::RefArray("Example"))}});
  // Reading is public, while the three operations that change examples ask for a token if
  // authentication is enabled. There is no body, so the 400 speaks of the id alone.
  Add(spec, {.method = "get",
             .path = api + "/examples/{id}",
             .id = "getExample",
             .tag = "Examples",
             .summary = "Get an example",
             .access = Access::kPublic,
             .parameters = {ExampleID()},
             .answers = {Data(200, "The example", doc::Ref("Example")),
                         Failure(400, "The id is not a UUID (\"invalid id format\")"), unknown}});
  // The 409 has two causes that a client can tell apart by the message alone. With EXAMPLES_MAX at
  // 2, a third example is refused even under a new name, until one of the two is deleted.
  Add(spec, {.method = "post",
             .path = api + "/examples",
             .id = "createExample",
             .tag = "Examples",
             .summary = "Create an example",
             .access = Access::kTokenIfAuthEnabled,
             .body = doc::Ref("CreateExampleRequest"),
             .answers = {Data(201, "The new example", doc::Ref("Example")),
                         Failure(400, "The body is missing, malformed or fails validation"),
                         Failure(409, "Another example has this name (\"example with this name already exists\"), "
                                      "or the store holds EXAMPLES_MAX examples (\"example store is full: delete an "
                                      "example first\")")}});
  // Replaces and does not merge: the body {"name":"n"} leaves the example with an empty
  // description. It adds no entry, so its 409 is about the name alone and a full store does not
  // stand in its way.
  Add(spec, {.method = "put",
             .path = api + "/examples/{id}",
             .id = "updateExample",
             .tag = "Examples",
             .summary = "Replace an example's name and description",
             .description = "Both fields are replaced: a body without \"description\" clears it.",
             .access = Access::kTokenIfAuthEnabled,
             .parameters = {ExampleID()},
             .body = doc::Ref("UpdateExampleRequest"),
             .answers = {Data(200, "The updated example", doc::Ref("Example")), bad_id, unknown, duplicate}});
  // Makes room for a new example when the store is full. A malformed id answers 400 and a
  // well-formed but unknown one 404.
  Add(spec, {.method = "delete",
             .path = api + "/examples/{id}",
             .id = "deleteExample",
             .tag = "Examples",
             .summary = "Delete an example",
             .access = Access::kTokenIfAuthEnabled,
             .parameters = {ExampleID()},
             .answers = {Empty(204, "Deleted"), Failure(400, "The id is not a UUID (\"invalid id format\")"),
                         unknown}});
}

}  // namespace korvane::api::openapi::full
