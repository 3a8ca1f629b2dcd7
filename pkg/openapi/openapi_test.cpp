/*
 * Pins down the OpenAPI package from four sides: the exact text of a serialized document, the JSON
 * shapes made by the schema and parameter builders, the HTTP routes that publish the document, and
 * the schemas derived from described records. Where layout or key order matters, the tests compare
 * raw text. Elsewhere they compare parsed JSON, in which the order of object members does not
 * count but the order of array entries does.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/http/testing/recorder.h"
#include "pkg/openapi/publish.h"
#include "pkg/openapi/record_schema.h"
#include "pkg/openapi/spec.h"
#include "pkg/httprouter/router.h"

namespace korvane::openapi {
namespace {

// The error text is streamed only when the expectation fails, so error() is not called on a
// success. A failure is recorded without ending the test, and the caller goes on with an empty
// string.
std::string MustJSON(const OpenAPISpec& spec) {
  Result<std::string> text = spec.JSON();
  EXPECT_TRUE(text.has_value()) << text.error().message();
  return text.value_or("");
}

// "paths" is written even when empty, while servers, tags, components and security disappear. The
// comparison is exact, so it also fixes the two-blank indentation and the missing final newline.
TEST(OpenAPISpecTest, MinimalDocumentLeavesOutEmptyParts) {
  OpenAPISpec spec("T", "1");
  EXPECT_EQ(MustJSON(spec),
            "{\n"
            "  \"openapi\": \"3.0.3\",\n"
            "  \"info\": {\n"
            "    \"title\": \"T\",\n"
            "    \"version\": \"1\"\n"
            "  },\n"
            "  \"paths\": {}\n"
            "}");
}

// Fixes which parts are sorted and which keep their order of insertion. Servers, tags and a
// schema's required list stay as given, so "Zeta" precedes "Alpha" and "zed" precedes "id". Paths,
// properties and the keys inside an operation come out sorted: "/a" is added after "/b" but
// printed first, and "responses" precedes "summary".
TEST(OpenAPISpecTest, FullDocumentKeepsTopLevelOrderAndSortsMaps) {
  OpenAPISpec spec("T", "1");
  // The empty description of the first server must be left out, not written as an empty string;
  // the "Alpha" tag below checks the same for tags.
  spec.WithDescription("D").WithServer("http://a", "").WithServer("http://b", "B");
  spec.WithTag("Zeta", "last added first").WithTag("Alpha", "");
  spec.AddPath("/b", "post", Operation{{"summary", "s"}, {"responses", {{"204", OpResponseNoContent("none")}}}});
  spec.AddPath("/a", "get", Operation{{"tags", Value::array({"Alpha"})}});
  spec.WithSchema("Thing", Object({{"zed", Int()}, {"id", String()}}, {"zed", "id"}));
  spec.WithAPIKeySecurity("key", "X-API-Key", "K");
  spec.WithGlobalSecurity("key");

  EXPECT_EQ(MustJSON(spec), R"({
  "openapi": "3.0.3",
  "info": {
    "title": "T",
    "description": "D",
    "version": "1"
  },
  "servers": [
    {
      "url": "http://a"
    },
    {
      "url": "http://b",
      "description": "B"
    }
  ],
  "paths": {
    "/a": {
      "get": {
        "tags": [
          "Alpha"
        ]
      }
    },
    "/b": {
      "post": {
        "responses": {
          "204": {
            "description": "none"
          }
        },
        "summary": "s"
      }
    }
  },
  "tags": [
    {
      "name": "Zeta",
      "description": "last added first"
    },
    {
      "name": "Alpha"
    }
  ],
  "components": {
    "schemas": {
      "Thing": {
        "properties": {
          "id": {
            "type": "string"
          },
          "zed": {
            "type": "integer"
          }
        },
        "required": [
          "zed",
          "id"
        ],
        "type": "object"
      }
    },
    "securitySchemes": {
      "key": {
        "description": "K",
        "in": "header",
        "name": "X-API-Key",
        "type": "apiKey"
      }
    }
  },
  "security": [
    {
      "key": []
    }
  ]
})");
}

// The third call passes "DELETE" and the document must hold "delete", so methods are lowercased. A
// repeated path and method replaces the earlier operation, while another method on the same path
// is added beside it.
TEST(OpenAPISpecTest, AddPathReplacesSameMethodAndKeepsOthers) {
  OpenAPISpec spec("T", "1");
  spec.AddPath("/x", "get", Operation{{"summary", "first"}});
  spec.AddPath("/x", "get", Operation{{"summary", "second"}});
  spec.AddPath("/x", "DELETE", Operation{{"summary", "remove"}});

  auto paths = nlohmann::json::parse(MustJSON(spec))["paths"];
  EXPECT_EQ(paths, nlohmann::json::parse(R"({"/x": {"get": {"summary": "second"}, "delete": {"summary": "remove"}}})"));
}

// Declaring a scheme creates "components" with only "securitySchemes" in it, without an empty
// "schemas". It does not apply the scheme to the whole API: the top-level "security" appears only
// through WithGlobalSecurity.
TEST(OpenAPISpecTest, SecuritySchemesCreateComponentsOnDemand) {
  OpenAPISpec spec("T", "1");
  spec.WithBearerSecurity("bearer", "JWT authentication token");
  auto doc = nlohmann::json::parse(MustJSON(spec));
  EXPECT_EQ(doc["components"], nlohmann::json::parse(R"({"securitySchemes": {"bearer": {
      "type": "http", "scheme": "bearer", "bearerFormat": "JWT", "description": "JWT authentication token"}}})"));
  EXPECT_FALSE(doc.contains("security"));
}

TEST(OpenAPISpecTest, StringsAreEscapedForHTML) {
  // The title mixes HTML characters, a quote, a backslash, a newline and a control byte. The
  // version holds U+2028, U+2029, the byte 0xFF, which is never valid UTF-8, and a two-byte é that
  // must pass through unescaped.
  OpenAPISpec spec("<b>&\"\\\n\x01", "\xE2\x80\xA8 \xE2\x80\xA9 \xFF \xC3\xA9");
  std::string text = MustJSON(spec);
  EXPECT_NE(text.find(R"("title": "\u003cb\u003e\u0026\"\\\n\u0001")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("version": "\u2028 \u2029 \ufffd é")"), std::string::npos) << text;
}

TEST(OpenAPISpecTest, UnwritableValueFailsAndIsServedAsPlainText) {
  auto spec = std::make_shared<OpenAPISpec>("T", "1");
  // NaN can be stored in a JSON value but not written as JSON, so the failure shows up when the
  // document is serialized, not when the schema is added.
  spec->WithSchema("Bad", Int().WithExample(std::numeric_limits<double>::quiet_NaN()));
  Result<std::string> text = spec->JSON();
  ASSERT_FALSE(text.has_value());
  // The message has to name the schema, so that the bad entry can be found in a large document.
  EXPECT_NE(text.error().message().find("schema Bad"), std::string::npos);

  http::testing::ResponseRecorder rec;
  auto req = http::testing::NewRequest("GET", "/openapi.json");
  SpecHandler(spec)(rec, req);
  EXPECT_EQ(rec.Code(), 500);
  EXPECT_EQ(rec.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  // The handler sends the same error text that JSON() returns, followed by a newline.
  EXPECT_EQ(rec.Body(), text.error().message() + "\n");
}

// The original is changed after the copy is made. If both shared their path storage, "/later"
// would show up in the copy, which must still equal an empty document.
TEST(OpenAPISpecTest, CopyIsIndependentOfTheOriginal) {
  OpenAPISpec spec("T", "1");
  OpenAPISpec copy(spec);
  spec.AddPath("/later", "get", Operation::object());
  EXPECT_EQ(MustJSON(copy), MustJSON(OpenAPISpec("T", "1")));
}

// One row of the table below: a label for failure messages, the built value, and the JSON it must
// equal.
struct ShapeCase {
  const char* name;
  Value actual;
  const char* expected;
};

TEST(SchemaTest, ShapeConstructors) {
  // An empty required list leaves "required" out, but a list holding one empty name is kept as
  // [""]. The two paging rows use the delimiter j because their descriptions end in a parenthesis
  // followed by a quote, which would close a plain raw string early.
  const ShapeCase cases[] = {
      {"String", String(), R"({"type": "string"})"},
      {"StringWithFormat", StringWithFormat("email"), R"({"type": "string", "format": "email"})"},
      {"StringWithMinMax", StringWithMinMax(1, 100), R"({"type": "string", "minLength": 1, "maxLength": 100})"},
      {"UUID", UUID(), R"({"type": "string", "format": "uuid", "example": "550e8400-e29b-41d4-a716-446655440000"})"},
      {"DateTime", DateTime(), R"({"type": "string", "format": "date-time", "example": "2024-01-15T10:30:00Z"})"},
      {"IntWithMinMax", IntWithMinMax(1, 5), R"({"type": "integer", "minimum": 1, "maximum": 5})"},
      {"Object without required", Object({{"a", Int()}}), R"({"type": "object", "properties": {"a": {"type": "integer"}}})"},
      {"Object with one empty name", Object({}, {""}), R"({"type": "object", "properties": {}, "required": [""]})"},
      {"RefArray", RefArray("X"), R"({"type": "array", "items": {"$ref": "#/components/schemas/X"}})"},
      {"setters", String().Description("d").Example("e").Default("f").Pattern("^p$").Format("g"),
       R"({"type": "string", "description": "d", "example": "e", "default": "f", "pattern": "^p$", "format": "g"})"},
      {"RequestBody", RequestBody(Ref("R")),
       R"({"required": true, "content": {"application/json": {"schema": {"$ref": "#/components/schemas/R"}}}})"},
      {"OpResponse", OpResponse("ok", Int()),
       R"({"description": "ok", "content": {"application/json": {"schema": {"type": "integer"}}}})"},
      {"IDParam", IDParam(), R"({"name": "id", "in": "path", "required": true, "description": "Resource identifier",
         "schema": {"type": "string", "format": "uuid", "example": "550e8400-e29b-41d4-a716-446655440000"}})"},
      {"PageParam", PageParam(), R"j({"name": "page", "in": "query", "required": false,
         "description": "Page number (1-indexed)", "schema": {"type": "integer", "default": 1}})j"},
      {"PerPageParam", PerPageParam(), R"j({"name": "per_page", "in": "query", "required": false,
         "description": "Items per page (max 100)",
         "schema": {"type": "integer", "minimum": 1, "maximum": 100, "default": 20}})j"},
      {"QueryParam", QueryParam("q", "Q"),
       R"({"name": "q", "in": "query", "required": false, "description": "Q", "schema": {"type": "string"}})"},
      {"ResponseSchema", ResponseSchema(Int()), R"({"type": "object", "properties": {
         "data": {"type": "integer"},
         "meta": {"type": "object", "properties": {
           "request_id": {"type": "string", "description": "Request correlation ID"},
           "timestamp": {"type": "string", "format": "date-time", "example": "2024-01-15T10:30:00Z",
                         "description": "Response timestamp"}}}}})"},
      {"ErrorResponseSchema", ErrorResponseSchema(), R"({"type": "object", "properties": {
         "error": {"type": "object", "required": ["code", "message"], "properties": {
           "code": {"type": "string", "description": "Machine-readable error code", "example": "BAD_REQUEST"},
           "message": {"type": "string", "description": "Human-readable error message", "example": "Invalid request"},
           "details": {"type": "object", "description": "Additional error details"}}},
         "meta": {"type": "object", "properties": {
           "request_id": {"type": "string", "description": "Request correlation ID"},
           "timestamp": {"type": "string", "format": "date-time", "example": "2024-01-15T10:30:00Z",
                         "description": "Response timestamp"}}}}})"},
  };
  for (const ShapeCase& c : cases) {
    // Compares parsed values, so the rows may list members in any order; c.name tells which row
    // failed.
    EXPECT_EQ(c.actual, nlohmann::json::parse(c.expected)) << c.name;
  }
}

// The default belongs inside the parameter's schema, not on the parameter. When the schema is
// missing or is not an object there is nowhere to put it, and WithDefault must leave the parameter
// as it was.
TEST(SchemaTest, ParameterDefaultOnlyReachesAnObjectSchema) {
  EXPECT_EQ(Value(QueryParam("q", "Q").WithDefault("x"))["schema"]["default"], "x");

  Parameter plain = Parameter().Set("name", "q").Set("schema", "not an object");
  Parameter without = Parameter().Set("name", "q");
  // WithDefault works on a fresh copy, so plain remains the untouched value to compare with.
  EXPECT_EQ(Parameter(plain).WithDefault(1), plain);
  EXPECT_EQ(Parameter(without).WithDefault(1), without);
  // Unlike the default, the example and the deprecated flag sit on the parameter itself and need
  // no schema.
  EXPECT_EQ(Value(Parameter().WithExample(3).WithDeprecated(true)),
            nlohmann::json::parse(R"({"example": 3, "deprecated": true})"));
}

// Mount registers both routes on the router. The document is served to any origin, and its body
// must equal JSON() exactly, with nothing added.
TEST(PublishTest, ServesTheDocumentAndRedirectsToTheDocsHost) {
  auto spec = std::make_shared<OpenAPISpec>("T", "1");
  httprouter::Router router;
  Mount(router, spec);

  http::testing::ResponseRecorder rec;
  auto req = http::testing::NewRequest("GET", "/openapi.json");
  router.ServeHTTP(rec, req);
  EXPECT_EQ(rec.Code(), 200);
  EXPECT_EQ(rec.Header().Get("Content-Type"), "application/json");
  EXPECT_EQ(rec.Header().Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(rec.Body(), MustJSON(*spec));

  struct RedirectCase {
    const char* proto;
    const char* host;
    const char* location;
  };
  // The docs address is "docs." put before the request's host, port included, so localhost:8001
  // gives docs.localhost:8001. The scheme comes from X-Forwarded-Proto and is https without that
  // header.
  for (const RedirectCase& c : {RedirectCase{"", "api.example.com", "https://docs.api.example.com"},
                                RedirectCase{"http", "localhost:8001", "http://docs.localhost:8001"}}) {
    http::testing::ResponseRecorder docs;
    // The query is there to show that it is dropped: neither expected location contains x=1.
    auto docs_req = http::testing::NewRequest("GET", "/docs?x=1");
    docs_req.headers.Set("Host", c.host);
    // An empty proto in the table means the header is not sent at all, rather than sent empty.
    if (*c.proto != '\0') docs_req.headers.Set("X-Forwarded-Proto", c.proto);
    router.ServeHTTP(docs, docs_req);
    EXPECT_EQ(docs.Code(), 307) << c.host;
    EXPECT_EQ(docs.Header().Get("Location"), c.location);
  }
}

}  // namespace
}  // namespace korvane::openapi

namespace korvane::openapi {
namespace {

// The element type of Sample's list. Its "required" rule leaves no trace in the expected item
// schema, which lists only the label's type.
struct Inner {
  std::string label;
  void Describe(auto& f) { f("label", label, "required"); }
};

// Has one member for each kind of type or rule that the schema mapping is tested on. Describe
// hands the visitor a name, the member and its rule string; the member gives the type and the
// rules give the keywords.
struct Sample {
  std::string email;
  std::string code;
  std::string nickname;
  std::string kind;
  std::string shape;
  int count = 0;
  std::vector<Inner> items;
  std::optional<std::string> note;
  bool flag = false;
  nlohmann::json extra;
  void Describe(auto& f) {
    // For a string, "required" gives minLength 1 as well as an entry in the required list.
    f("email", email, "required,email,max=320");
    // An exact length sets both bounds, here 6 and 6, and takes the place of the minimum of 1.
    f("code", code, "required,len=6");
    // With omitempty an empty string passes, so a minLength of 3 would reject valid input; only
    // the maximum is kept.
    f("nickname", nickname, "omitempty,min=3,max=20");
    f("kind", kind, "oneof=a b c");
    // For the same reason omitempty adds "" to the allowed values, which kind above does not get.
    f("shape", shape, "omitempty,oneof=round square");
    // On a number min and max limit the value, becoming minimum and maximum; on the list below
    // they limit its size.
    f("count", count, "min=0,max=4");
    f("items", items, "required,min=1,max=20");
    // The optional is described as its plain string type. No keyword is used for alphanum, so the
    // rule is kept as text in the description.
    f("note", note, "required,alphanum");
    f("flag", flag, "");
    // A free JSON member may hold anything, which the empty schema expresses.
    f("extra", extra, "");
  }
};

// The required list is an array, so its order counts: it follows the order of the calls in
// Describe.
TEST(RecordSchemaTest, FieldsAndRulesBecomeKeywords) {
  EXPECT_EQ(RecordSchema<Sample>().json(), nlohmann::json::parse(R"({
    "type": "object",
    "required": ["email", "code", "items", "note"],
    "properties": {
      "email": {"type": "string", "format": "email", "minLength": 1, "maxLength": 320},
      "code": {"type": "string", "minLength": 6, "maxLength": 6},
      "nickname": {"type": "string", "maxLength": 20},
      "kind": {"type": "string", "enum": ["a", "b", "c"]},
      "shape": {"type": "string", "enum": ["", "round", "square"]},
      "count": {"type": "integer", "format": "int32", "minimum": 0, "maximum": 4},
      "items": {"type": "array", "minItems": 1, "maxItems": 20,
                "items": {"type": "object", "properties": {"label": {"type": "string"}}}},
      "note": {"type": "string", "minLength": 1, "description": "Also checked: alphanum."},
      "flag": {"type": "boolean"},
      "extra": {}
    }})"));
}

}  // namespace
}  // namespace korvane::openapi
