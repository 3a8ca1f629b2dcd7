// OpenAPISpec: an OpenAPI 3.0 document with a typed top level (info, servers,
// tags, components, global security) and free-form operations and schemas.
//
//   OpenAPISpec spec("korvane API", "1.0.0");
//   spec.WithDescription("REST API").WithTag("Examples", "Example CRUD endpoints");
//   spec.WithSchema("Example", Object({{"id", UUID()}}, {"id"}));
//   spec.AddPath("/examples", "get", Operation{{"summary", "List examples"}, ...});
//   Result<std::string> text = spec.JSON();
//
// The map-changing setters (AddPath, WithSchema, the security setters) and
// JSON are safe to call from several threads; WithDescription, WithServer and
// WithTag are for the building phase only.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errors/error.h"
#include "pkg/openapi/schema.h"

namespace korvane::openapi {

// The version of the format every document declares.
inline constexpr std::string_view kOpenAPIVersion = "3.0.3";

struct OpenAPIInfo {
  std::string title{};
  std::string description{};  // left out when empty
  std::string version{};
};

struct OpenAPIServer {
  std::string url{};
  std::string description{};  // left out when empty
};

struct OpenAPITag {
  std::string name{};
  std::string description{};  // left out when empty
};

struct OpenAPIComponents {
  std::map<std::string, Schema, std::less<>> schemas{};          // left out when empty
  std::map<std::string, Value, std::less<>> security_schemes{};  // left out when empty
};

class OpenAPISpec {
 public:
  // A document of format version 3.0.3 with this title and version and no paths.
  OpenAPISpec(std::string title, std::string version);
  OpenAPISpec(const OpenAPISpec& other);
  OpenAPISpec(OpenAPISpec&& other) noexcept;
  OpenAPISpec& operator=(const OpenAPISpec&) = delete;
  OpenAPISpec& operator=(OpenAPISpec&&) = delete;

  OpenAPISpec& WithDescription(std::string description);
  OpenAPISpec& WithServer(std::string url, std::string description);
  // Tags keep the order they are added in.
  OpenAPISpec& WithTag(std::string name, std::string description);

  // Sets the operation for a method ("get", "post", ...; written in lower
  // case) of a path, replacing an earlier one for the same method.
  OpenAPISpec& AddPath(std::string_view path, std::string_view method, Operation operation);
  OpenAPISpec& WithSchema(std::string_view name, Schema schema);
  // An HTTP bearer scheme with token format "JWT".
  OpenAPISpec& WithBearerSecurity(std::string_view name, std::string_view description);
  // A key sent in the named request header.
  OpenAPISpec& WithAPIKeySecurity(std::string_view name, std::string_view header, std::string_view description);
  // A key sent in the named query parameter.
  OpenAPISpec& WithQueryKeySecurity(std::string_view name, std::string_view parameter, std::string_view description);
  // Appends the requirement {scheme: []} to the document's security list.
  OpenAPISpec& WithGlobalSecurity(std::string_view scheme);

  // The document as indented JSON (keys of every map sorted), or an error
  // when a value cannot be written as JSON.
  Result<std::string> JSON() const;

 private:
  OpenAPIComponents& Components();  // creates them when missing; caller holds mu_

  std::string openapi_;
  OpenAPIInfo info_;
  std::vector<OpenAPIServer> servers_;
  std::map<std::string, std::map<std::string, Operation, std::less<>>, std::less<>> paths_;
  std::vector<OpenAPITag> tags_;
  std::optional<OpenAPIComponents> components_;
  std::vector<std::map<std::string, std::vector<std::string>, std::less<>>> security_;
  mutable std::shared_mutex mu_;
};

}  // namespace korvane::openapi
