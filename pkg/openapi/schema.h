// Schema and Parameter: the free-form maps of an OpenAPI 3.0 document, with
// chainable setters and the constructors for the shapes the service uses
// (strings, integers, objects, arrays, references, the response envelope,
// request bodies, responses and common parameters).
//
// Maps keep their keys sorted, so a document serialises the same way on every
// run. Meant for the code that builds a document; this header pulls in
// nlohmann/json.hpp, so keep it out of widely included headers.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::openapi {

// Any value of a document. Objects keep their keys sorted.
using Value = nlohmann::json;

// A JSON Schema object as OpenAPI 3.0 uses it ("type", "format",
// "properties", "required", "items", "$ref", "minLength", ...).
//
// Setters change the schema in place and return it, so calls chain on a
// named schema and on a temporary alike:
//   Schema id = UUID().WithDescription("Unique identifier");
class Schema {
 public:
  Schema() : fields_(Value::object()) {}

  // Sets one key, replacing an earlier value.
  Schema& Set(std::string_view key, Value value) &;
  Schema Set(std::string_view key, Value value) && { return std::move(Set(key, std::move(value))); }

  // "description"; Description is a synonym.
  Schema& WithDescription(std::string_view text) & { return Set("description", text); }
  Schema WithDescription(std::string_view text) && { return std::move(*this).Set("description", text); }
  Schema& Description(std::string_view text) & { return WithDescription(text); }
  Schema Description(std::string_view text) && { return std::move(*this).WithDescription(text); }
  // "example"; Example is a synonym.
  Schema& WithExample(Value example) & { return Set("example", std::move(example)); }
  Schema WithExample(Value example) && { return std::move(*this).Set("example", std::move(example)); }
  Schema& Example(Value example) & { return WithExample(std::move(example)); }
  Schema Example(Value example) && { return std::move(*this).WithExample(std::move(example)); }
  // "default"; Default is a synonym.
  Schema& WithDefault(Value value) & { return Set("default", std::move(value)); }
  Schema WithDefault(Value value) && { return std::move(*this).Set("default", std::move(value)); }
  Schema& Default(Value value) & { return WithDefault(std::move(value)); }
  Schema Default(Value value) && { return std::move(*this).WithDefault(std::move(value)); }
  // "pattern"; Pattern is a synonym.
  Schema& WithPattern(std::string_view pattern) & { return Set("pattern", pattern); }
  Schema WithPattern(std::string_view pattern) && { return std::move(*this).Set("pattern", pattern); }
  Schema& Pattern(std::string_view pattern) & { return WithPattern(pattern); }
  Schema Pattern(std::string_view pattern) && { return std::move(*this).WithPattern(pattern); }
  // "format".
  Schema& Format(std::string_view format) & { return Set("format", format); }
  Schema Format(std::string_view format) && { return std::move(*this).Set("format", format); }

  // The schema as a JSON object.
  const Value& json() const { return fields_; }

  friend bool operator==(const Schema&, const Schema&) = default;

 private:
  Value fields_;
};

// A parameter of an operation ("name", "in", "required", "description",
// "schema", "example", "deprecated").
class Parameter {
 public:
  Parameter() : fields_(Value::object()) {}

  Parameter& Set(std::string_view key, Value value) &;
  Parameter Set(std::string_view key, Value value) && { return std::move(Set(key, std::move(value))); }

  // "example".
  Parameter& WithExample(Value example) & { return Set("example", std::move(example)); }
  Parameter WithExample(Value example) && { return std::move(*this).Set("example", std::move(example)); }
  // "default" inside the parameter's "schema"; a parameter whose "schema" is
  // missing or is not an object stays unchanged.
  Parameter& WithDefault(Value value) &;
  Parameter WithDefault(Value value) && { return std::move(WithDefault(std::move(value))); }
  // "deprecated".
  Parameter& WithDeprecated(bool deprecated) & { return Set("deprecated", deprecated); }
  Parameter WithDeprecated(bool deprecated) && { return std::move(*this).Set("deprecated", deprecated); }

  const Value& json() const { return fields_; }

  friend bool operator==(const Parameter&, const Parameter&) = default;

 private:
  Value fields_;
};

// Both convert to plain values wherever a Value is expected, e.g. inside an
// operation map: {"parameters", Value::array({IDParam()})}.
void to_json(Value& out, const Schema& schema);
void to_json(Value& out, const Parameter& parameter);

// An operation ("summary", "description", "tags", "security", "parameters",
// "requestBody", "responses") and a response ("description", "content") are
// plain maps.
using Operation = Value;
using Response = Value;

// The properties of an object schema, by name.
using Properties = std::map<std::string, Schema, std::less<>>;

// Shapes.
Schema String();                                   // {"type": "string"}
Schema StringWithFormat(std::string_view format);  // ... plus "format"
Schema StringWithMinMax(int min_length, int max_length);
Schema UUID();      // a string in "uuid" format, with an example
Schema DateTime();  // a string in "date-time" format, with an example
Schema Int();       // {"type": "integer"}
Schema IntWithMinMax(int minimum, int maximum);
// {"type": "object", "properties": ..., "required": [...]}; "required" is
// left out when no name is given, and keeps the names in the order given.
Schema Object(Properties properties, std::vector<std::string> required = {});
Schema Array(Schema items);
Schema Ref(std::string_view name);  // {"$ref": "#/components/schemas/<name>"}
Schema RefArray(std::string_view name);

// The success envelope around a data schema, and the error envelope.
Schema ResponseSchema(Schema data);
Schema ErrorResponseSchema();

// A required JSON request body.
Value RequestBody(Schema schema);
// A response with a JSON body, and one without a body.
Response OpResponse(std::string_view description, Schema schema);
Response OpResponseNoContent(std::string_view description);

// Parameters.
Parameter IDParam();       // path "id", a UUID
Parameter PageParam();     // query "page", integer, default 1
Parameter PerPageParam();  // query "per_page", integer 1..100, default 20
Parameter QueryParam(std::string_view name, std::string_view description);
Parameter QueryParamWithSchema(std::string_view name, std::string_view description, Schema schema);
Parameter PathParamWithSchema(std::string_view name, std::string_view description, Schema schema);

}  // namespace korvane::openapi
