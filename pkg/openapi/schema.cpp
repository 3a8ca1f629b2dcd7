/*
 * Provides the building blocks of an API document: setters that write keys into a JSON object, and
 * functions that compose schemas, parameters, request bodies and responses. Small shapes feed
 * larger ones, so IDParam builds on UUID, which builds on StringWithFormat. The to_json overloads
 * turn a Schema or Parameter into plain JSON wherever a Value is expected, which the nested lists
 * here rely on.
 */
#include "pkg/openapi/schema.h"

namespace korvane::openapi {
namespace {

constexpr std::string_view kUUIDExample = "550e8400-e29b-41d4-a716-446655440000";
constexpr std::string_view kDateTimeExample = "2024-01-15T10:30:00Z";

// nlohmann::json reads a list of pairs that start with a string as an object, so this gives
// {"application/json": {"schema": ...}}. Dropping a brace level can turn it into an array.
Value JSONContent(const Schema& schema) { return Value{{"application/json", {{"schema", schema}}}}; }

// The "meta" block every envelope carries.
Schema MetaSchema() {
  // No required names are passed, so the schema has no "required" key and both fields are
  // optional.
  return Object({
      {"request_id", String().WithDescription("Request correlation ID")},
      {"timestamp", DateTime().WithDescription("Response timestamp")},
  });
}

}  // namespace

// The overload for temporaries ends up here too, because *this is an lvalue inside it; it then
// moves the result out by value, so a chain does not return a reference to a dead temporary.
Schema& Schema::Set(std::string_view key, Value value) & {
  fields_[std::string(key)] = std::move(value);
  return *this;
}

Parameter& Parameter::Set(std::string_view key, Value value) & {
  fields_[std::string(key)] = std::move(value);
  return *this;
}

// Edits the schema already stored, so "schema" must be set first; setting it again afterwards
// drops the default.
Parameter& Parameter::WithDefault(Value value) & {
  auto schema = fields_.find("schema");
  if (schema != fields_.end() && schema->is_object()) (*schema)["default"] = std::move(value);
  return *this;
}

// nlohmann::json finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of Schema and Parameter.
void to_json(Value& out, const Schema& schema) { out = schema.json(); }
void to_json(Value& out, const Parameter& parameter) { out = parameter.json(); }

Schema String() { return Schema().Set("type", "string"); }

Schema StringWithFormat(std::string_view format) { return String().Format(format); }

Schema StringWithMinMax(int min_length, int max_length) {
  return String().Set("minLength", min_length).Set("maxLength", max_length);
}

Schema UUID() { return StringWithFormat("uuid").WithExample(kUUIDExample); }

Schema DateTime() { return StringWithFormat("date-time").WithExample(kDateTimeExample); }

Schema Int() { return Schema().Set("type", "integer"); }

Schema IntWithMinMax(int minimum, int maximum) { return Int().Set("minimum", minimum).Set("maximum", maximum); }

Schema Object(Properties properties, std::vector<std::string> required) {
  // Starting from an explicit object makes an empty property map serialise as {} and not as null.
  Value props = Value::object();
  for (auto& [name, schema] : properties) props[name] = schema;
  Schema object = Schema().Set("type", "object").Set("properties", std::move(props));
  if (!required.empty()) object.Set("required", std::move(required));
  return object;
}

Schema Array(Schema items) { return Schema().Set("type", "array").Set("items", std::move(items)); }

Schema Ref(std::string_view name) { return Schema().Set("$ref", "#/components/schemas/" + std::string(name)); }

Schema RefArray(std::string_view name) { return Array(Ref(name)); }

Schema ResponseSchema(Schema data) {
  return Object({
      {"data", std::move(data)},
      {"meta", MetaSchema()},
  });
}

Schema ErrorResponseSchema() {
  // Only "code" and "message" are required, so an error without "details" still fits the schema.
  Schema error = Object(
      {
          {"code", String().WithDescription("Machine-readable error code").WithExample("BAD_REQUEST")},
          {"message", String().WithDescription("Human-readable error message").WithExample("Invalid request")},
          {"details", Schema().Set("type", "object").WithDescription("Additional error details")},
      },
      {"code", "message"});
  return Object({
      {"error", std::move(error)},
      {"meta", MetaSchema()},
  });
}

Value RequestBody(Schema schema) { return Value{{"required", true}, {"content", JSONContent(schema)}}; }

Response OpResponse(std::string_view description, Schema schema) {
  return Value{{"description", description}, {"content", JSONContent(schema)}};
}

Response OpResponseNoContent(std::string_view description) { return Value{{"description", description}}; }

Parameter IDParam() { return PathParamWithSchema("id", "Resource identifier", UUID()); }

Parameter PageParam() { return QueryParamWithSchema("page", "Page number (1-indexed)", Int().WithDefault(1)); }

Parameter PerPageParam() {
  // The limits and the default belong to the inner schema, so they are set before the parameter
  // wraps it.
  return QueryParamWithSchema("per_page", "Items per page (max 100)", IntWithMinMax(1, 100).WithDefault(20));
}

Parameter QueryParam(std::string_view name, std::string_view description) {
  return QueryParamWithSchema(name, description, String());
}

Parameter QueryParamWithSchema(std::string_view name, std::string_view description, Schema schema) {
  return Parameter()
      .Set("name", name)
      .Set("in", "query")
      .Set("required", false)
      .Set("description", description)
      .Set("schema", std::move(schema));
}

// OpenAPI demands that path parameters be required, so this is fixed here and not left to the
// caller.
Parameter PathParamWithSchema(std::string_view name, std::string_view description, Schema schema) {
  return Parameter()
      .Set("name", name)
      .Set("in", "path")
      .Set("required", true)
      .Set("description", description)
      .Set("schema", std::move(schema));
}

}  // namespace korvane::openapi
