/*
 * Serves the example resource in short steps: check the path id, bind the body, call the service,
 * write the answer. Each step returns at once on failure, so a handler writes to the response only
 * after the service has succeeded. Service errors go through MapExampleError, while errors of the
 * id and body checks are returned as they are.
 */
#include "services/korvane/internal/api/handlers/example_handler.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/httpvalidation/text_checks.h"
#include "pkg/timefmt/timefmt.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::api::handlers {
namespace {

// The "id" path parameter, refused unless it is a UUID.
Result<domain::ExampleID> PathID(const http::Request& r) {
  std::string_view id = r.PathValue("id");
  // Checked before the service is called, so a malformed id is a 400 and a well-formed but unknown
  // one a 404.
  if (!httpvalidation::IsUuid(id)) return Fail(httperror::BadRequest("invalid id format"));
  return domain::ExampleID(id);
}

}  // namespace

// The ordered type keeps insertion order, so the order of these assignments is the key order the
// client sees; plain json would sort the keys.
nlohmann::ordered_json ExampleResponse(const domain::Example& example) {
  nlohmann::ordered_json out;
  out["id"] = example.id.String();
  out["name"] = example.name;
  out["description"] = example.description;
  out["created_at"] = timefmt::RFC3339(example.created_at);
  out["updated_at"] = timefmt::RFC3339(example.updated_at);
  return out;
}

// Matches with errors::Is, so wrapped errors are recognised too. The fixed texts keep any context
// added by wrapping out of the answer.
Error MapExampleError(const Error& err) {
  if (errors::Is(err, domain::ErrExampleNotFound)) return httperror::NotFound("example not found");
  if (errors::Is(err, domain::ErrDuplicateExample)) {
    return httperror::Conflict("example with this name already exists");
  }
  if (errors::Is(err, domain::ErrInvalidExampleName)) return httperror::BadRequest("invalid example name");
  // A full store is a conflict like a duplicate name, so the message is what tells the two apart.
  if (errors::Is(err, domain::ErrExampleStoreFull)) {
    return httperror::Conflict("example store is full: delete an example first");
  }
  return err;
}

Example::Example(std::shared_ptr<const service::ExampleService> service, const logging::Logger& logger)
    : service_(std::move(service)), logger_(logger.WithComponent("ExampleHandler")) {}

Error Example::List(http::ResponseWriter& w, http::Request& r) const {
  Result<std::vector<domain::Example>> examples = service_->List(r.ctx);
  if (!examples) return MapExampleError(examples.error());
  // Made an array explicitly, because a default json value is null and an empty store would then
  // be answered as null instead of [].
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const domain::Example& example : *examples) data.push_back(ExampleResponse(example));
  httpresponse::OK(w, r, data);
  return {};
}

Error Example::Get(http::ResponseWriter& w, http::Request& r) const {
  Result<domain::ExampleID> id = PathID(r);
  if (!id) return id.error();
  Result<domain::Example> example = service_->Get(r.ctx, *id);
  if (!example) return MapExampleError(example.error());
  httpresponse::OK(w, r, ExampleResponse(*example));
  return {};
}

Error Example::Create(http::ResponseWriter& w, http::Request& r) const {
  CreateExampleRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  Result<domain::Example> example =
      service_->Create(r.ctx, {.name = std::move(body.name), .description = std::move(body.description)});
  if (!example) return MapExampleError(example.error());
  httpresponse::Created(w, r, ExampleResponse(*example));
  return {};
}

Error Example::Update(http::ResponseWriter& w, http::Request& r) const {
  // The id comes before the body, so a request with both wrong is told about the id.
  Result<domain::ExampleID> id = PathID(r);
  if (!id) return id.error();
  UpdateExampleRequest body;
  if (Error err = app::BindAndValidate(r, body)) return err;
  // Both fields are always passed on, so a description left out of the body arrives empty and
  // clears the stored one.
  Result<domain::Example> example =
      service_->Update(r.ctx, *id, {.name = std::move(body.name), .description = std::move(body.description)});
  if (!example) return MapExampleError(example.error());
  httpresponse::OK(w, r, ExampleResponse(*example));
  return {};
}

Error Example::Delete(http::ResponseWriter& w, http::Request& r) const {
  Result<domain::ExampleID> id = PathID(r);
  if (!id) return id.error();
  // A second delete of the same id fails in the service and is answered 404.
  if (Error err = service_->Delete(r.ctx, *id)) return MapExampleError(err);
  httpresponse::NoContent(w, r);
  return {};
}

}  // namespace korvane::api::handlers
