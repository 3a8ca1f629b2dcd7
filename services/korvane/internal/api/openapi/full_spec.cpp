/*
 * Builds the service's complete OpenAPI document in memory. BuildFullSpec makes one spec object,
 * gives it its description, server, tags and security schemes, then passes that same object
 * through AddShared and the full::Add functions in turn, and returns the result by value. Schemas
 * point at each other by name through doc::Ref, and operations name their tags as plain strings,
 * so a renamed schema or tag has to be changed wherever it is referred to.
 */
#include "services/korvane/internal/api/openapi/full_spec.h"

#include "pkg/httperror/http_error.h"
#include "services/korvane/internal/api/openapi/operation.h"

namespace korvane::api::openapi {
namespace {

namespace doc = ::korvane::openapi;
using doc::Value;

// The numbers quoted here (20, 5 and 30 per minute, 5 seconds) are plain text with no link to the
// values the service enforces, so a changed limit needs the same edit here.
constexpr std::string_view kDescription =
    "The HTTP API of the korvane service: accounts and device sessions, AI image, video and text generation as "
    "queued jobs with live progress on a server-sent event stream, a shared chat channel, personas, a media "
    "library with presigned uploads, photo albums and a sample resource.\n\n"
    "Every JSON answer under /api/korvane is an envelope: {\"data\": ..., \"meta\": ...} on success and "
    "{\"error\": {\"code\", \"message\", \"details\"}, \"meta\": ...} on failure. Answers outside the envelope "
    "are described where a route gives them: the rate limiters' 429 text, the event stream and its plain-text "
    "refusals, and the store's own files. An unknown path answers 404 with the text \"404 page not found\", and "
    "a known path asked with a method it does not serve answers 405 with an empty body and one Allow header per "
    "method it serves.\n\n"
    "Rate limits count over a sliding minute. The sign-in attempts (20) and code sends (5) count per client "
    "address, the routes of one group together; generation and chat posts count per signed-in user "
    "(GENERATION_RATE_LIMIT, 30 by default).\n\n"
    "In database mode any route that reads the database answers 503 SERVICE_UNAVAILABLE when no connection "
    "is free within 5 seconds.";

// Registers the envelope's building blocks under fixed names. ErrorEnvelope refers to both Meta
// and ValidationDetail by name, so the three have to stay registered together.
void AddShared(doc::OpenAPISpec& spec) {
  // Only timestamp is required: a meta object of {"timestamp": ...} alone still fits, which covers
  // requests that carried no trace.
  spec.WithSchema("Meta", doc::Object({{"request_id", doc::String().WithDescription("The request's identifier "
                                                                                     "(X-Request-ID)")},
                                       {"trace_id", doc::String().WithDescription("The trace identifier, when the "
                                                                                   "request carried one")},
                                       {"timestamp", doc::DateTime().WithDescription("When the answer was written, "
                                                                                      "UTC at whole seconds")}},
                                      {"timestamp"})
                          .WithDescription("Sent with every envelope."));
  spec.WithSchema("ValidationDetail",
                  doc::Object({{"field", doc::String().WithDescription("The field's JSON key").WithExample("email")},
                               {"message", doc::String().WithExample("email must be a valid email address")}},
                              {"field", "message"}));
  namespace code = httperror::code;
  // Nine codes come from the httperror constants and follow a change there, while
  // SERVICE_UNAVAILABLE is spelled out by hand. An answer whose code is not in this list breaks
  // the ErrorEnvelope schema, so a new code has to be added here too.
  Value codes = Value::array({code::kBadRequest, code::kValidation, code::kUnauthorized, code::kForbidden,
                              code::kNotFound, code::kConflict, code::kUnprocessableEntity, code::kTooManyRequests,
                              code::kInternal, "SERVICE_UNAVAILABLE"});
  // The inner required list leaves out details, since a failure such as a 404 has only a code and
  // a message.
  spec.WithSchema(
      "ErrorEnvelope",
      doc::Object(
          {{"error",
            doc::Object({{"code", doc::String().Set("enum", codes).WithExample("VALIDATION_ERROR")},
                         {"message", doc::String().WithDescription("A short English phrase for people")
                                         .WithExample("validation failed")},
                         {"details", doc::Array(doc::Ref("ValidationDetail"))
                                         .WithDescription("Sent with VALIDATION_ERROR: one entry per failing "
                                                          "field")}},
                        {"code", "message"})},
           {"meta", doc::Ref("Meta")}},
          {"error", "meta"})
          .WithDescription("The answer of every failure in the envelope."));
}

}  // namespace

::korvane::openapi::OpenAPISpec BuildFullSpec() {
  doc::OpenAPISpec spec("korvane API (complete)", "1.0.0");
  spec.WithDescription(std::string(kDescription));
  spec.WithServer("/", "This service");
  // Operations pick their group by the exact tag name, as AddJobs does with "Generation", "Chat"
  // and "Events". FullSpecTest fails on an operation whose tag is not declared here.
  spec.WithTag("Health", "Liveness and readiness of the service, and this description");
  spec.WithTag("Accounts", "Registration, sign-in by password, code or link, password reset, address "
                           "verification and the signed-in account");
  spec.WithTag("Sessions", "The signed-in user's device sessions");
  spec.WithTag("Generation", "Image, video and text generation as queued jobs, and their status");
  spec.WithTag("Chat", "The shared chat channel, answered by a language model");
  spec.WithTag("Events", "The server-sent event stream of a user's or a named channel");
  spec.WithTag("Media", "The signed-in user's media library with presigned uploads");
  spec.WithTag("Storage", "The files of the disk and in-memory stores, which the service serves itself");
  spec.WithTag("Albums", "Photo albums: an anchor image, then shots made from it");
  spec.WithTag("Personas", "AI personas, made by the generation pipeline");
  spec.WithTag("Examples", "A sample resource showing the API's conventions");
  spec.WithBearerSecurity("bearerToken", "A token from a sign-in (the \"token\" of the sign-in answers), sent as "
                                         "\"Authorization: Bearer <token>\"; valid for 15 minutes.");
  // The same token serves both bearer schemes; they differ in what the server checks. After a
  // sign-out, a token still within its 15 minutes fits bearerToken but no longer liveSession.
  spec.WithBearerSecurity("liveSession", "A token from a sign-in, as for bearerToken, whose session must also still "
                                         "be live: not signed out, revoked or expired (sessions last 30 days).");
  spec.WithQueryKeySecurity("streamTicket", "ticket",
                            "A single-use stream ticket from POST /api/korvane/events/ticket, for the event stream "
                            "only: it opens one stream on the channel it was issued for, within 30 seconds, as the "
                            "user and session that asked for it.");
  // Default for operations that state no security of their own. In OpenAPI an operation's own list
  // replaces this one entirely, so the empty list on /auth/login makes that route public.
  spec.WithGlobalSecurity("liveSession");
  AddShared(spec);
  full::AddFrame(spec);
  full::AddAccounts(spec);
  full::AddJobs(spec);
  full::AddLibrary(spec);
  return spec;
}

}  // namespace korvane::api::openapi
