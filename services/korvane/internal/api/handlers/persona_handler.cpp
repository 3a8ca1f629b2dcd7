/*
 * Answers the create, list and get requests for personas by making one service call for each and
 * turning its result into JSON. Service errors go through a single mapping, and every persona goes
 * through PersonaResponse, so a list item has the same shape as a single answer. A handler writes
 * to the response only on success; otherwise it returns the error and leaves the writer untouched.
 */
#include "services/korvane/internal/api/handlers/persona_handler.h"
#include "services/korvane/internal/api/handlers/job_refusals.h"

#include <climits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/config/value_syntax.h"
#include "pkg/httperror/http_error.h"
#include "pkg/queue/errors.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/timefmt/timefmt.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::api::handlers {
namespace {

// An error that matches none of the cases is returned unchanged, so the caller still sees the
// original.
Error MapPersonaError(const Error& err) {
  if (errors::Is(err, domain::ErrPersonaNotFound)) return httperror::NotFound("persona not found");
  if (errors::Is(err, domain::ErrDuplicateHandle)) return httperror::Conflict("persona with this handle already exists");
  if (Error refusal = JobRefusal(err)) return refusal;
  return err;
}

// An integer query value; anything else counts as absent.
std::optional<int> IntQuery(const http::Request& r, std::string_view key) {
  std::optional<std::string> text = r.QueryValue(key);
  if (!text) return std::nullopt;
  Result<int64_t> value = config::ParseInt(*text);
  // The range is checked before the cast: with a 32-bit int, 3000000000 parses but does not fit,
  // so it counts as absent instead of wrapping to another number.
  if (!value || *value < INT_MIN || *value > INT_MAX) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

nlohmann::ordered_json PersonaResponse(const domain::Persona& persona) {
  nlohmann::ordered_json out = domain::PersonaToJSON(persona);
  for (const char* key : {"tags", "image_urls", "video_urls"}) {
    // Indexing a missing key inserts null, so an absent list and a null one both become [].
    if (out[key].is_null()) out[key] = nlohmann::ordered_json::array();
  }
  out["created_at"] = timefmt::RFC3339(persona.created_at);
  return out;
}

Persona::Persona(std::shared_ptr<const service::PersonaService> service, const logging::Logger& logger)
    : service_(std::move(service)), logger_(logger.WithComponent("PersonaHandler")) {}

Error Persona::Create(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  CreatePersonaRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  // The strings are moved out, so body must not be read after this call.
  Result<domain::Persona> persona = service_->Create(r.ctx, caller.id, std::move(body.description),
                                                     std::move(body.gender), std::move(body.custom_name));
  if (!persona) return MapPersonaError(persona.error());
  httpresponse::Accepted(w, r, PersonaResponse(*persona));
  return Error();
}

Error Persona::List(http::ResponseWriter& w, http::Request& r) const {
  // Defaults are filled in here, but a readable limit such as 500 goes on unchanged; bounding it
  // is left to the service.
  Result<std::vector<domain::Persona>> personas =
      service_->List(r.ctx, IntQuery(r, "limit").value_or(service::kDefaultPersonaPage), IntQuery(r, "offset").value_or(0));
  if (!personas) return MapPersonaError(personas.error());
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const domain::Persona& persona : *personas) data.push_back(PersonaResponse(persona));
  httpresponse::OK(w, r, data);
  return Error();
}

Error Persona::Get(http::ResponseWriter& w, http::Request& r) const {
  std::string_view id = r.PathValue("id");
  if (id.empty()) return httperror::BadRequest("persona ID is required");
  Result<domain::Persona> persona = service_->GetByID(r.ctx, domain::PersonaID(id));
  if (!persona) return MapPersonaError(persona.error());
  httpresponse::OK(w, r, PersonaResponse(*persona));
  return Error();
}

}  // namespace korvane::api::handlers
