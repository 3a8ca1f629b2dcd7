/*
 * Builds the service's OpenAPI document in memory, and nothing here handles a request. BuildSpec
 * creates the document, fills in its title, bearer scheme and tags, then registers component
 * schemas and calls the Add functions, which attach one operation per path and method. Operations
 * point at schemas by component name and at the security scheme by the name "bearer", so those
 * strings have to agree with what BuildSpec registers. The small helpers keep the shape of success
 * answers, error answers and security entries the same across routes. The only state is the
 * document passed by reference from one step to the next.
 */
#include "services/korvane/internal/api/openapi/service_spec.h"

#include <string>
#include <utility>
#include <vector>

namespace korvane::api::openapi {
namespace {

namespace doc = ::korvane::openapi;
using doc::Operation;
using doc::Schema;
using doc::Value;

// Prepended to each path by Path(), so the Add functions name routes relative to it:
// "/examples/{id}" is published as "/api/korvane/examples/{id}".
constexpr std::string_view kPrefix = "/api/korvane";

// Both parts become std::string first because two string_views cannot be joined with +.
std::string Path(std::string_view path) { return std::string(kPrefix) + std::string(path); }

// OpenAPI takes a list of tags per operation, so even a single tag is wrapped in an array. The
// text has to equal a name declared with WithTag in BuildSpec, or the operation refers to a tag
// without a description.
Value Tags(std::string_view tag) { return Value::array({tag}); }

// Yields [{"bearer": []}]. The key must be the scheme name that BuildSpec passes to
// WithBearerSecurity. The inner list is for scopes, which a plain HTTP bearer scheme does not
// have, so it stays empty. An operation without this entry is public, as the document sets no
// security at its top level.
Value BearerRequired() { return Value::array({Value{{"bearer", Value::array()}}}); }

// The error answers of an operation, all with the error envelope.
Value WithErrors(Value responses, std::vector<std::pair<std::string, std::string>> errors) {
  // Adds to the success answer the caller already put in the by-value `responses`. Assigning by
  // key means an error listed with the same status as an existing entry would replace it: {"404",
  // "Not found"} becomes responses["404"].
  for (auto& [status, description] : errors) {
    responses[status] = doc::OpResponse(description, doc::ErrorResponseSchema());
  }
  return responses;
}

// A response map with one entry, whose schema is `data` wrapped in the success envelope. Callers
// pass it through WithErrors when the route also documents failures. Status is text because
// OpenAPI keys its responses by string.
Value Success(std::string_view status, std::string_view description, Schema data) {
  return Value{{status, doc::OpResponse(description, doc::ResponseSchema(std::move(data)))}};
}

// The contract test holds real handler answers against this schema: a property the handler returns
// must be listed here with type "string", and "id" and "name" must be present. A new field on the
// record therefore has to be added here too.
Schema ExampleSchema() {
  return doc::Object(
      {
          {"id", doc::UUID().WithDescription("Unique identifier")},
          {"name", doc::String().WithDescription("Name of the example").WithExample("My Example")},
          {"description", doc::String().WithDescription("Optional description").WithExample("A description")},
          {"created_at", doc::DateTime().WithDescription("Creation timestamp")},
          {"updated_at", doc::DateTime().WithDescription("Last update timestamp")},
      },
      {"id", "name"});
}

// Only "name" is required, with 1 to 100 characters. The description may be left out, and its
// upper bound is set by keyword because it has no minimum.
Schema CreateExampleRequestSchema() {
  return doc::Object(
      {
          {"name", doc::StringWithMinMax(1, 100).WithDescription("Name of the example")},
          {"description", doc::String().Set("maxLength", 500).WithDescription("Optional description")},
      },
      {"name"});
}

// Without a required list, a body that changes just one of the two fields matches, and so does an
// empty object. The bounds are the same as for creation, so keep the two in step.
Schema UpdateExampleRequestSchema() {
  return doc::Object({
      {"name", doc::StringWithMinMax(1, 100).WithDescription("Updated name")},
      {"description", doc::String().Set("maxLength", 500).WithDescription("Updated description")},
  });
}

// Clients may rely only on the six names in the required list. The URLs, tags, specification and
// even the creation time are optional, so an answer without them still matches.
Schema PersonaSchema() {
  return doc::Object(
      {
          {"id", doc::UUID().WithDescription("Unique identifier")},
          {"name", doc::String().WithDescription("Persona display name")},
          {"handle", doc::String().WithDescription("Unique URL-safe handle")},
          {"gender", doc::String().WithDescription("Gender identity")},
          {"description", doc::String().WithDescription("Natural-language persona concept")},
          {"tags", doc::Array(doc::String()).WithDescription("Tags")},
          // A free-form object; its required list holds one empty name.
          {"spec_json", doc::Object({}, {""}).WithDescription("Generated persona specification")},
          {"anchor_url", doc::String().WithDescription("Anchor image URL")},
          {"avatar_url", doc::String().WithDescription("Avatar image URL")},
          {"banner_url", doc::String().WithDescription("Banner image URL")},
          {"image_urls", doc::Array(doc::String()).WithDescription("Gallery image URLs")},
          {"video_urls", doc::Array(doc::String()).WithDescription("Video URLs")},
          {"status", doc::String().WithDescription("Generation status: pending, then generating, then ready or failed")},
          {"created_at", doc::DateTime().WithDescription("Creation timestamp")},
      },
      {"id", "name", "handle", "gender", "description", "status"});
}

// The permitted genders are named only in the description text. The schema itself carries no
// enumeration, so a generated client or validator accepts any string there.
Schema CreatePersonaRequestSchema() {
  return doc::Object(
      {
          {"description", doc::StringWithMinMax(3, 1000).WithDescription("Natural-language persona concept")},
          {"gender", doc::String().WithDescription("Gender identity: woman, man, or non_binary")},
          {"custom_name", doc::String().WithDescription("Optional custom name override")},
      },
      {"description", "gender"});
}

// The one answer here that is not wrapped in the success envelope: its body is the bare object
// with "service" and "status", so it is built with OpResponse instead of Success.
void AddHealth(doc::OpenAPISpec& spec) {
  spec.AddPath(Path("/health"), "get",
               Operation{
                   {"summary", "Health check"},
                   {"tags", Tags("Health")},
                   {"responses",
                    {{"200", doc::OpResponse("Service is healthy",
                                             doc::Object({{"service", doc::String()}, {"status", doc::String()}}))}}},
               });
}

// The two reads carry no security entry and are public, while the three writes require the bearer
// token and document a 401. Operations added under the same path with different methods end up
// side by side in one path entry.
void AddExamples(doc::OpenAPISpec& spec) {
  spec.AddPath(Path("/examples"), "get",
               Operation{
                   {"summary", "List examples"},
                   {"description", "Returns a paginated list of examples."},
                   {"tags", Tags("Examples")},
                   {"parameters", Value::array({doc::PageParam(), doc::PerPageParam()})},
                   {"responses", Success("200", "Success", doc::RefArray("Example"))},
               });
  spec.AddPath(Path("/examples/{id}"), "get",
               Operation{
                   {"summary", "Get example by ID"},
                   {"tags", Tags("Examples")},
                   {"parameters", Value::array({doc::IDParam()})},
                   {"responses", WithErrors(Success("200", "Success", doc::Ref("Example")), {{"404", "Not found"}})},
               });
  spec.AddPath(Path("/examples"), "post",
               Operation{
                   {"summary", "Create example"},
                   {"description", "Creates a new example. Requires authentication."},
                   {"tags", Tags("Examples")},
                   {"security", BearerRequired()},
                   {"requestBody", doc::RequestBody(doc::Ref("CreateExampleRequest"))},
                   {"responses", WithErrors(Success("201", "Created", doc::Ref("Example")),
                                            {{"400", "Bad request"}, {"401", "Unauthorized"}, {"422", "Validation error"}})},
               });
  spec.AddPath(Path("/examples/{id}"), "put",
               Operation{
                   {"summary", "Update example"},
                   {"description", "Updates an existing example. Requires authentication."},
                   {"tags", Tags("Examples")},
                   {"security", BearerRequired()},
                   {"parameters", Value::array({doc::IDParam()})},
                   {"requestBody", doc::RequestBody(doc::Ref("UpdateExampleRequest"))},
                   {"responses", WithErrors(Success("200", "Updated", doc::Ref("Example")),
                                            {{"400", "Bad request"}, {"401", "Unauthorized"}, {"404", "Not found"}})},
               });
  // A 204 has no body, so this answer is built directly. Success would attach an envelope schema
  // to it.
  spec.AddPath(Path("/examples/{id}"), "delete",
               Operation{
                   {"summary", "Delete example"},
                   {"description", "Deletes an example by ID. Requires authentication."},
                   {"tags", Tags("Examples")},
                   {"security", BearerRequired()},
                   {"parameters", Value::array({doc::IDParam()})},
                   {"responses", WithErrors(Value{{"204", doc::OpResponseNoContent("No content")}},
                                            {{"401", "Unauthorized"}, {"404", "Not found"}})},
               });
}

// Unlike the examples, the reads here need the bearer token as well, so every persona operation
// lists a 401.
void AddPersonas(doc::OpenAPISpec& spec) {
  spec.AddPath(Path("/personas"), "post",
               Operation{
                   {"summary", "Create persona"},
                   {"description", "Creates a new persona and enqueues a generate_spec job. Returns 202 Accepted."},
                   {"tags", Tags("Personas")},
                   {"security", BearerRequired()},
                   {"requestBody", doc::RequestBody(doc::Ref("CreatePersonaRequest"))},
                   {"responses", WithErrors(Success("202", "Accepted", doc::Ref("Persona")),
                                            {{"400", "Bad request"}, {"401", "Unauthorized"}, {"422", "Validation error"}})},
               });
  // Paging is by limit and offset, not by the page parameters of the example list. The defaults
  // and the maximum of 100 are given as description text only.
  spec.AddPath(Path("/personas"), "get",
               Operation{
                   {"summary", "List personas"},
                   {"description", "Returns a paginated list of personas ordered by creation date (newest first)."},
                   {"tags", Tags("Personas")},
                   {"security", BearerRequired()},
                   {"parameters", Value::array({
                                      doc::QueryParam("limit", "Maximum number of results (default 20, max 100)"),
                                      doc::QueryParam("offset", "Number of results to skip (default 0)"),
                                  })},
                   {"responses", WithErrors(Success("200", "Success", doc::RefArray("Persona")),
                                            {{"401", "Unauthorized"}})},
               });
  spec.AddPath(Path("/personas/{id}"), "get",
               Operation{
                   {"summary", "Get persona by ID"},
                   {"tags", Tags("Personas")},
                   {"security", BearerRequired()},
                   {"parameters", Value::array({doc::IDParam()})},
                   {"responses", WithErrors(Success("200", "Success", doc::Ref("Persona")),
                                            {{"401", "Unauthorized"}, {"404", "Not found"}})},
               });
}

}  // namespace

// The order of these steps groups each resource with its schemas. An operation only names its
// schemas through Ref, so a component left out here would leave a dangling reference in the
// published document.
doc::OpenAPISpec BuildSpec() {
  doc::OpenAPISpec spec("korvane API", "1.0.0");
  spec.WithDescription("REST API for the korvane service");
  // The first argument is the key under securitySchemes that BearerRequired refers to. Renaming
  // one without the other breaks the security entry of every protected operation.
  spec.WithBearerSecurity("bearer", "JWT authentication token");
  // These become a list, so their order here is the order in the document, and the test compares
  // it as such.
  spec.WithTag("Health", "Service health endpoints")
      .WithTag("Examples", "Example CRUD endpoints")
      .WithTag("Personas", "AI persona generation and management");

  // The registered name is what Ref and RefArray look for: "Example" here serves both
  // Ref("Example") and RefArray("Example").
  spec.WithSchema("Example", ExampleSchema());
  spec.WithSchema("CreateExampleRequest", CreateExampleRequestSchema());
  spec.WithSchema("UpdateExampleRequest", UpdateExampleRequestSchema());
  AddHealth(spec);
  AddExamples(spec);

  spec.WithSchema("Persona", PersonaSchema());
  spec.WithSchema("CreatePersonaRequest", CreatePersonaRequestSchema());
  AddPersonas(spec);
  return spec;
}

}  // namespace korvane::api::openapi
