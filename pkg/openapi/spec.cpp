/*
 * Collects the parts of an API description in memory and renders them as one indented JSON text.
 * Setters fill members and return *this so calls can be chained; those that change the path,
 * component or security containers take mu_ exclusively, while JSON and the copy constructor take
 * it shared. JSON walks the members in a fixed order, feeds them to an IndentedJSON writer and
 * stops at the first value that writer rejects. The description, server and tag setters take no
 * lock, so they must be done before other threads use the object.
 */
#include "pkg/openapi/spec.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "pkg/openapi/indented_json.h"
#include "pkg/strings/strings.h"

namespace korvane::openapi {
namespace {

// Writes a record whose "description" is left out when empty, with the
// members in the order given: {first: ..., "description": ..., last: ...}.
void WriteNamed(IndentedJSON& out, std::string_view first_key, std::string_view first, std::string_view description,
                std::string_view last_key = {}, std::string_view last = {}) {
  out.BeginObject();
  out.Key(first_key);
  out.String(first);
  if (!description.empty()) {
    out.Key("description");
    out.String(description);
  }
  // The test is on the key, not the value: info passes "version" and gets that member even if the
  // version is empty, while servers and tags pass no last key and end after the description.
  if (!last_key.empty()) {
    out.Key(last_key);
    out.String(last);
  }
  out.End();
}

// err with the part of the document that failed named in front of it.
Error Located(const Error& err, std::string_view kind, std::string_view name) {
  // Keeps err as the cause of the new error. A rejected "get" operation on "/examples" gives a
  // message starting "path /examples get: ".
  return Error(fmt::format("{} {}: {}", kind, name, err.message()), {err});
}

}  // namespace

OpenAPISpec::OpenAPISpec(std::string title, std::string version)
    : openapi_(kOpenAPIVersion), info_{.title = std::move(title), .description = {}, .version = std::move(version)} {}

// Members are assigned in the body rather than in an initializer list, because the lock on other
// must be held before its fields are read. The mutex can't be copied, so the new object has its
// own. A field added to the class must be added here and in the move constructor.
OpenAPISpec::OpenAPISpec(const OpenAPISpec& other) {
  std::shared_lock lock(other.mu_);
  openapi_ = other.openapi_;
  info_ = other.info_;
  servers_ = other.servers_;
  paths_ = other.paths_;
  tags_ = other.tags_;
  components_ = other.components_;
  security_ = other.security_;
}

OpenAPISpec::OpenAPISpec(OpenAPISpec&& other) noexcept {
  // Exclusive, since moving the fields out changes other.
  std::unique_lock lock(other.mu_);
  openapi_ = std::move(other.openapi_);
  info_ = std::move(other.info_);
  servers_ = std::move(other.servers_);
  paths_ = std::move(other.paths_);
  tags_ = std::move(other.tags_);
  components_ = std::move(other.components_);
  security_ = std::move(other.security_);
}

OpenAPISpec& OpenAPISpec::WithDescription(std::string description) {
  info_.description = std::move(description);
  return *this;
}

OpenAPISpec& OpenAPISpec::WithServer(std::string url, std::string description) {
  servers_.push_back({.url = std::move(url), .description = std::move(description)});
  return *this;
}

OpenAPISpec& OpenAPISpec::WithTag(std::string name, std::string description) {
  tags_.push_back({.name = std::move(name), .description = std::move(description)});
  return *this;
}

OpenAPISpec& OpenAPISpec::AddPath(std::string_view path, std::string_view method, Operation operation) {
  std::unique_lock lock(mu_);
  // The string_view lookup works without building a std::string because the map uses std::less<>;
  // a key is allocated just for a new path.
  auto item = paths_.find(path);
  if (item == paths_.end()) item = paths_.emplace(std::string(path), decltype(paths_)::mapped_type{}).first;
  // Lowercasing makes "GET" and "get" one entry, so the later call replaces the earlier operation.
  item->second[strings::Lower(method)] = std::move(operation);
  return *this;
}

// Takes no lock itself: std::shared_mutex is not recursive, and the setters calling this already
// hold mu_.
OpenAPIComponents& OpenAPISpec::Components() {
  if (!components_) components_.emplace();
  return *components_;
}

OpenAPISpec& OpenAPISpec::WithSchema(std::string_view name, Schema schema) {
  std::unique_lock lock(mu_);
  Components().schemas[std::string(name)] = std::move(schema);
  return *this;
}

OpenAPISpec& OpenAPISpec::WithBearerSecurity(std::string_view name, std::string_view description) {
  std::unique_lock lock(mu_);
  // The security setters share one map, so reusing a name replaces the earlier scheme even if it
  // was of another kind.
  Components().security_schemes[std::string(name)] = Value{
      {"type", "http"},
      {"scheme", "bearer"},
      {"bearerFormat", "JWT"},
      {"description", description},
  };
  return *this;
}

OpenAPISpec& OpenAPISpec::WithQueryKeySecurity(std::string_view name, std::string_view parameter,
                                               std::string_view description) {
  std::unique_lock lock(mu_);
  // Two names are in play: ("key", "api_key", ...) is stored under "key", with "api_key" as its
  // "name" member.
  Components().security_schemes[std::string(name)] = Value{
      {"type", "apiKey"},
      {"in", "query"},
      {"name", parameter},
      {"description", description},
  };
  return *this;
}

OpenAPISpec& OpenAPISpec::WithAPIKeySecurity(std::string_view name, std::string_view header,
                                             std::string_view description) {
  std::unique_lock lock(mu_);
  Components().security_schemes[std::string(name)] = Value{
      {"type", "apiKey"},
      {"in", "header"},
      {"name", header},
      {"description", description},
  };
  return *this;
}

OpenAPISpec& OpenAPISpec::WithGlobalSecurity(std::string_view scheme) {
  std::unique_lock lock(mu_);
  // Appends without checking for duplicates. Adding "a" then "b" yields [{"a": []}, {"b": []}],
  // two separate entries, which OpenAPI treats as alternatives.
  security_.push_back({{std::string(scheme), {}}});
  return *this;
}

Result<std::string> OpenAPISpec::JSON() const {
  // Held until return, so the text reflects one consistent state; setters that lock wait
  // meanwhile.
  std::shared_lock lock(mu_);
  IndentedJSON out;
  out.BeginObject();
  out.Key("openapi");
  out.String(openapi_);

  out.Key("info");
  WriteNamed(out, "title", info_.title, info_.description, "version", info_.version);

  if (!servers_.empty()) {
    out.Key("servers");
    out.BeginArray();
    for (const OpenAPIServer& server : servers_) WriteNamed(out, "url", server.url, server.description);
    out.End();
  }

  // Written even with no paths, as an empty object, because OpenAPI 3.0 requires the member.
  out.Key("paths");
  out.BeginObject();
  for (const auto& [path, operations] : paths_) {
    out.Key(path);
    out.BeginObject();
    for (const auto& [method, operation] : operations) {
      out.Key(method);
      // Returning here drops the partly built text, so a caller gets a whole document or an error.
      if (Error err = out.Write(operation)) return Fail(Located(err, "path", path + " " + method));
    }
    out.End();
  }
  out.End();

  if (!tags_.empty()) {
    out.Key("tags");
    out.BeginArray();
    for (const OpenAPITag& tag : tags_) WriteNamed(out, "name", tag.name, tag.description);
    out.End();
  }

  if (components_) {
    out.Key("components");
    out.BeginObject();
    // Either map may be empty on its own, for instance when schemas were added but no security
    // scheme, so each is tested separately.
    if (!components_->schemas.empty()) {
      out.Key("schemas");
      out.BeginObject();
      for (const auto& [name, schema] : components_->schemas) {
        out.Key(name);
        if (Error err = out.Write(schema.json())) return Fail(Located(err, "schema", name));
      }
      out.End();
    }
    if (!components_->security_schemes.empty()) {
      out.Key("securitySchemes");
      out.BeginObject();
      for (const auto& [name, scheme] : components_->security_schemes) {
        out.Key(name);
        if (Error err = out.Write(scheme)) return Fail(Located(err, "security scheme", name));
      }
      out.End();
    }
    out.End();
  }

  if (!security_.empty()) {
    out.Key("security");
    out.BeginArray();
    for (const auto& requirement : security_) {
      out.BeginObject();
      for (const auto& [scheme, scopes] : requirement) {
        out.Key(scheme);
        out.BeginArray();
        for (const std::string& scope : scopes) out.String(scope);
        out.End();
      }
      out.End();
    }
    out.End();
  }

  out.End();
  return out.Take();
}

}  // namespace korvane::openapi
