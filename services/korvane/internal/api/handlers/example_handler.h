// Example: the HTTP endpoints of the sample resource. Reads are
// public; the route table decides whether writes need a token. Domain errors
// become 404 "NOT_FOUND", 409 "CONFLICT" or 400 "BAD_REQUEST"; anything else
// is answered as an internal error.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "services/korvane/internal/domain/example.h"
#include "services/korvane/internal/service/example_service.h"

namespace korvane::api::handlers {

// Body of POST /examples.
struct CreateExampleRequest {
  std::string name{};
  std::string description{};

  void Describe(auto& fields) {
    fields("name", name, "required,min=1,max=100");
    fields("description", description, "max=500");
  }
};

// Body of PUT /examples/{id}. Both fields replace the stored ones.
struct UpdateExampleRequest {
  std::string name{};
  std::string description{};

  void Describe(auto& fields) {
    fields("name", name, "required,min=1,max=100");
    fields("description", description, "max=500");
  }
};

// The answer body: "id", "name", "description" (also when empty),
// "created_at", "updated_at", times in UTC at whole seconds.
nlohmann::ordered_json ExampleResponse(const domain::Example& example);

// Turns an error of the example service into the HTTP error the client sees;
// an error it does not know is returned unchanged (and becomes 500).
Error MapExampleError(const Error& err);

class Example {
 public:
  Example(std::shared_ptr<const service::ExampleService> service, const logging::Logger& logger);

  // GET /examples: every example, no paging.
  Error List(http::ResponseWriter& w, http::Request& r) const;
  // GET /examples/{id}
  Error Get(http::ResponseWriter& w, http::Request& r) const;
  // POST /examples: 201 with the new example.
  Error Create(http::ResponseWriter& w, http::Request& r) const;
  // PUT /examples/{id}
  Error Update(http::ResponseWriter& w, http::Request& r) const;
  // DELETE /examples/{id}: 204 without a body.
  Error Delete(http::ResponseWriter& w, http::Request& r) const;

 private:
  std::shared_ptr<const service::ExampleService> service_;
  logging::Logger logger_;
};

}  // namespace korvane::api::handlers
