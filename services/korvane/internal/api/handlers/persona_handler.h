// Persona: the endpoints of the shared persona catalogue. Creating answers
// 202: the persona is recorded "pending" and made in the background; its
// progress reaches clients as "persona_updated" on "channel:personas".
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "pkg/auth/user.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/domain/persona.h"
#include "services/korvane/internal/service/persona_service.h"

namespace korvane::api::handlers {

// Body of POST /personas.
struct CreatePersonaRequest {
  std::string description{};
  std::string gender{};
  std::string custom_name{};  // optional

  void Describe(auto& fields) {
    fields("description", description, "required,min=3,max=1000");
    fields("gender", gender, "required,oneof=woman man non_binary");
    fields("custom_name", custom_name, "max=100");
  }
};

// The answer form of a persona: lists always lists, spec_json embedded as
// JSON and the three image URLs only when set, created_at in whole seconds.
nlohmann::ordered_json PersonaResponse(const domain::Persona& persona);

class Persona {
 public:
  Persona(std::shared_ptr<const service::PersonaService> service, const logging::Logger& logger);

  // POST /personas: 202 with the new persona.
  // 429 "too many jobs in progress" when the caller's unfinished generation
  // jobs fill the cap: nothing is recorded then.
  Error Create(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // GET /personas?limit=&offset=: 200 with a page of personas, newest first.
  Error List(http::ResponseWriter& w, http::Request& r) const;
  // GET /personas/{id}: 200 with the persona, 404 when unknown.
  Error Get(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<const service::PersonaService> service_;
  logging::Logger logger_;
};

}  // namespace korvane::api::handlers
