/*
 * Defines the package's own error values and builds provider failures that carry both text and
 * payload.
 */
#include "pkg/mediagen/errors.h"

#include <fmt/format.h>

namespace korvane::mediagen {

const Error ErrInvalidConfig("invalid configuration");
const Error ErrInvalidRequest("invalid request");
const Error ErrNoProvidersConfigured("no providers configured");

Error NewProviderError(std::string provider, std::string op, const Error& cause) {
  auto payload = std::make_shared<ProviderError>();
  payload->provider = std::move(provider);
  payload->op = std::move(op);
  // The text must be formatted before the payload is moved away, giving for example "laozhang:
  // Health: boom".
  std::string text = fmt::format("{}: {}: {}", payload->provider, payload->op, cause.message());
  return errors::WithPayload(std::move(text), std::move(payload), {cause});
}

}  // namespace korvane::mediagen
