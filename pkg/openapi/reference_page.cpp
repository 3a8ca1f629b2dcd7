/*
 * Renders an API document held as JSON into one HTML string and serves such a string through a
 * handler. ReferencePage walks the operations tag by tag, growing the navigation list and the
 * operation cards side by side, then appends the component schemas. Summary, SchemaBlock and
 * SecurityText return markup rather than plain text, so their callers append the result without
 * escaping it again. Links within the page work because an href and its target id are built with
 * the same prefix and the same Anchor call.
 */
#include "pkg/openapi/reference_page.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/html/escape.h"

namespace korvane::openapi {
namespace {

using html::Escape;

// The class names must match those written by the functions below. A card uses the method name
// itself as a class, so get, post, put, delete and patch choose the badge's colour.
constexpr std::string_view kStyle = R"(
body{margin:0;font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1f2430;background:#f6f7fb}
main{max-width:1100px;margin:0 auto;padding:24px 32px 64px}
h1{font-size:28px;margin:8px 0 4px}h2{font-size:22px;margin:40px 0 4px;border-bottom:2px solid #d9dcf0;padding-bottom:4px}
h3{font-size:16px;margin:0;font-weight:600;word-break:break-all}h4{font-size:13px;margin:14px 0 4px;text-transform:uppercase;
letter-spacing:.04em;color:#5a6072}p{margin:6px 0}code{font:13px/1.4 ui-monospace,SFMono-Regular,Menlo,monospace}
nav{background:#fff;border:1px solid #e1e4ef;border-radius:8px;padding:12px 20px;margin:16px 0}
nav ul{margin:4px 0 8px;padding-left:18px;columns:2}nav li{break-inside:avoid}a{color:#3f46c8;text-decoration:none}
.op{background:#fff;border:1px solid #e1e4ef;border-radius:8px;padding:14px 18px;margin:14px 0}
.head{display:flex;gap:10px;align-items:baseline;flex-wrap:wrap}.summary{color:#3a3f4d}
.m{display:inline-block;min-width:62px;text-align:center;text-transform:uppercase;font:700 12px/22px ui-monospace,monospace;border-radius:4px;color:#fff}
.get{background:#2f7d5b}.post{background:#3f46c8}.put{background:#a86410}.delete{background:#b23b3b}.patch{background:#6b4fb0}
.sec{font-size:13px;color:#5a6072}table{border-collapse:collapse;width:100%;font-size:13px;margin:4px 0}
th,td{text-align:left;vertical-align:top;border-top:1px solid #eceef5;padding:5px 8px}th{color:#5a6072;font-weight:600}
td:first-child{white-space:nowrap}.desc{white-space:pre-line}.req{color:#b23b3b;font-size:11px}
.schema{background:#fff;border:1px solid #e1e4ef;border-radius:8px;padding:12px 18px;margin:12px 0}
)";

// The member `key` of an object, or an empty object (which iterates as
// nothing) when it has none.
const Value& Member(const Value& object, const char* key) {
  // The fallback is static so that the returned reference stays valid after the call. On a hit the
  // reference points into `object`, which must then outlive its use.
  static const Value kNone = Value::object();
  if (!object.is_object()) return kNone;
  auto it = object.find(key);
  return it != object.end() ? *it : kNone;
}

// A missing key and a value that is not a string both give the empty text, so callers can treat
// empty as absent.
std::string Text(const Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "#/components/schemas/User" -> "User".
std::string RefName(const std::string& ref) {
  size_t slash = ref.rfind('/');
  return slash == std::string::npos ? ref : ref.substr(slash + 1);
}

// Makes a name usable as an id and as a link fragment by turning everything but letters and digits
// into dashes: "User.Profile" becomes "User-Profile". The cast is needed because isalnum is
// undefined for negative char values, which UTF-8 bytes can be.
std::string Anchor(std::string_view text) {
  std::string out;
  for (char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '-';
  return out;
}

// A one-line account of a schema: its type and bounds, or a link to the
// named schema it refers to.
std::string Summary(const Value& schema) {
  if (!schema.is_object()) return "any";
  // A reference becomes a link and is not followed, so schemas that refer to each other cannot
  // make this recursion endless.
  if (schema.contains("$ref")) {
    std::string name = RefName(schema["$ref"].get<std::string>());
    return "<a href=\"#schema-" + Anchor(name) + "\">" + Escape(name) + "</a>";
  }
  // The first combiner found decides the whole summary, and the type and bounds beside it are not
  // read. A oneOf holding a string and an integer gives "oneOf (string | integer)".
  for (const char* combiner : {"oneOf", "anyOf", "allOf"}) {
    if (!schema.contains(combiner)) continue;
    std::string out = std::string(combiner) + " (";
    bool first = true;
    for (const Value& part : schema[combiner]) {
      out += (first ? "" : " | ") + Summary(part);
      first = false;
    }
    return out + ")";
  }
  std::string type = Text(schema, "type");
  std::string out;
  const Value& properties = Member(schema, "properties");
  if (type == "array") {
    // When "items" is missing, Member supplies an empty object, whose summary is "any", so the
    // text becomes "array of any".
    out = "array of " + Summary(Member(schema, "items"));
  } else if (type == "object" && !properties.empty() && properties.size() <= 3) {
    // A small inline object, such as the envelope around a record, in one line.
    out = "object {";
    for (const auto& [name, property] : properties.items()) {
      // The opening "object {" is 8 characters long, so a greater length means that a property has
      // been written and a comma is due. Two properties give "object { id: integer, ok: boolean
      // }".
      out += (out.size() > 8 ? ", " : " ") + Escape(name) + ": " + Summary(property);
    }
    out += " }";
  } else {
    out = type.empty() ? "any" : Escape(type);
  }
  std::vector<std::string> notes;
  if (schema.contains("format")) notes.push_back(Escape(Text(schema, "format")));
  if (schema.contains("enum")) {
    std::string values;
    // dump writes the JSON form, so text values keep their quotes and can be told apart from
    // numbers: "1" against 1.
    for (const Value& v : schema["enum"]) values += (values.empty() ? "" : ", ") + Escape(v.dump());
    notes.push_back("one of " + values);
  }
  // Adds one note for a pair of limits: "1 to 100" when both are present, "at least 1" or "at most
  // 100" when one is, and nothing when neither is.
  auto bound = [&](const char* lower, const char* upper, const char* unit) {
    bool has_lower = schema.contains(lower), has_upper = schema.contains(upper);
    if (!has_lower && !has_upper) return;
    std::string text = has_lower && has_upper ? schema[lower].dump() + " to " + schema[upper].dump()
                       : has_lower            ? "at least " + schema[lower].dump()
                                              : "at most " + schema[upper].dump();
    notes.push_back(text + unit);
  };
  bound("minLength", "maxLength", " characters");
  bound("minItems", "maxItems", " entries");
  bound("minimum", "maximum", "");
  if (schema.contains("pattern")) notes.push_back("pattern <code>" + Escape(Text(schema, "pattern")) + "</code>");
  if (schema.value("nullable", false)) notes.push_back("may be null");
  if (schema.contains("default")) notes.push_back("default " + Escape(schema["default"].dump()));
  // The notes follow the type in one pair of parentheses. A string with format email and lengths 1
  // and 320 reads "string (email; 1 to 320 characters)".
  if (!notes.empty()) {
    out += " (";
    for (size_t i = 0; i < notes.size(); ++i) out += (i ? "; " : "") + notes[i];
    out += ")";
  }
  return out;
}

// A table of an object schema's properties; nested inline objects get
// their own rows, indented by their path.
void PropertyRows(const Value& schema, const std::string& prefix, std::string& out, int depth) {
  // Depth starts at 0, so rows are written for at most five levels; an object nested deeper still
  // shows in its parent's row through Summary.
  if (!schema.is_object() || !schema.contains("properties") || depth > 4) return;
  std::vector<std::string> required;
  if (schema.contains("required")) required = schema["required"].get<std::vector<std::string>>();
  for (const auto& [name, property] : schema["properties"].items()) {
    bool is_required = std::find(required.begin(), required.end(), name) != required.end();
    out += "<tr><td><code>" + Escape(prefix + name) + "</code>" +
           (is_required ? " <span class=\"req\">required</span>" : "") + "</td><td>" + Summary(property) +
           "</td><td class=\"desc\">" + Escape(Text(property, "description")) + "</td></tr>\n";
    // The parent's row comes first, then its children with the longer prefix, so "timestamp"
    // inside "meta" appears as "meta.timestamp". A property that is only a reference has no type
    // and stays a single row with a link.
    if (Text(property, "type") == "object") PropertyRows(property, prefix + name + ".", out, depth + 1);
  }
}

// A schema's summary and its property table; a reference to a component
// schema shows that schema's properties.
std::string SchemaBlock(const Value& schema, const Value& document) {
  std::string rows;
  if (schema.contains("$ref")) {
    const Value& components = Member(Member(document, "components"), "schemas");
    // A name that is not among the components makes Member return an empty object, so no rows are
    // written and only the summary's link remains. The temporary string behind c_str lives until
    // the whole call ends, and Member needs it just for the lookup.
    PropertyRows(Member(components, RefName(schema["$ref"].get<std::string>()).c_str()), "", rows, 0);
  } else {
    PropertyRows(schema, "", rows, 0);
  }
  std::string out = "<p>" + Summary(schema) + "</p>";
  if (!rows.empty()) out += "<table><tr><th>Field</th><th>Shape</th><th>Notes</th></tr>\n" + rows + "</table>";
  return out;
}

std::string SecurityText(const Value& operation, const Value& document) {
  // The operation's own "security" replaces the document-wide one even when it is an empty list,
  // which is how a single operation becomes "Public". Both branches yield references to existing
  // values, so nothing is copied.
  const Value& security = operation.contains("security") ? operation["security"]
                                                         : Member(document, "security");
  if (security.empty()) return "Public";
  std::string out;
  for (const Value& requirement : security) {
    std::string names;
    // Schemes inside one requirement are needed together, while the requirements are alternatives.
    // A list of {"a": [], "b": []} and {} therefore reads "a + b or no token".
    for (const auto& [name, scopes] : requirement.items()) names += (names.empty() ? "" : " + ") + Escape(name);
    out += (out.empty() ? "" : " or ") + (names.empty() ? std::string("no token") : names);
  }
  return out;
}

void OperationCard(const std::string& path, const std::string& method, const Value& op, const Value& document,
                   std::string& out) {
  std::string id = Text(op, "operationId");
  out += "<section class=\"op\" id=\"op-" + Anchor(id) + "\"><div class=\"head\"><span class=\"m " +
         Escape(method) + "\">" + Escape(method) + "</span><h3><code>" + Escape(path) + "</code></h3>" +
         "<span class=\"summary\">" + Escape(Text(op, "summary")) + "</span></div>\n";
  out += "<p class=\"sec\">Security: " + SecurityText(op, document) + " · operationId <code>" + Escape(id) +
         "</code></p>\n";
  if (std::string description = Text(op, "description"); !description.empty()) {
    out += "<p class=\"desc\">" + Escape(description) + "</p>\n";
  }
  if (op.contains("parameters")) {
    out += "<h4>Parameters</h4><table><tr><th>Name</th><th>In</th><th>Shape</th><th>Notes</th></tr>\n";
    for (const Value& p : op["parameters"]) {
      // A parameter that does not state "required" counts as optional, which is also the OpenAPI
      // default.
      out += "<tr><td><code>" + Escape(Text(p, "name")) + "</code>" +
             (p.value("required", false) ? " <span class=\"req\">required</span>" : "") + "</td><td>" +
             Escape(Text(p, "in")) + "</td><td>" + Summary(Member(p, "schema")) +
             "</td><td class=\"desc\">" + Escape(Text(p, "description")) + "</td></tr>\n";
    }
    out += "</table>\n";
  }
  if (op.contains("requestBody")) {
    out += "<h4>Request body</h4>\n";
    // Each media type of the request body gets a full property table here, whereas the answers
    // below show one summary line per media type.
    for (const auto& [type, media] : Member(op["requestBody"], "content").items()) {
      out += "<p><code>" + Escape(type) + "</code></p>" + SchemaBlock(Member(media, "schema"), document);
    }
  }
  out += "<h4>Answers</h4><table><tr><th>Status</th><th>Meaning</th><th>Body</th></tr>\n";
  for (const auto& [status, response] : Member(op, "responses").items()) {
    std::string body;
    for (const auto& [type, media] : Member(response, "content").items()) {
      body += (body.empty() ? "" : "<br>") + std::string("<code>") + Escape(type) + "</code> " +
              Summary(Member(media, "schema"));
    }
    // A response without "content", such as one made by OpResponseNoContent, leaves the text empty
    // and is shown as "no body".
    out += "<tr><td><b>" + Escape(status) + "</b></td><td class=\"desc\">" + Escape(Text(response, "description")) +
           "</td><td>" + (body.empty() ? "no body" : body) + "</td></tr>\n";
  }
  out += "</table></section>\n";
}

}  // namespace

std::string ReferencePage(const Value& document) {
  const Value info = Member(document, "info");
  const std::string title = Text(info, "title");
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                    "<title>" + Escape(title) + "</title><style>" + std::string(kStyle) + "</style></head><body><main>\n";
  out += "<h1>" + Escape(title) + "</h1><p class=\"sec\">Version " + Escape(Text(info, "version")) + " · OpenAPI " +
         Escape(Text(document, "openapi")) + "</p>\n<p class=\"desc\">" + Escape(Text(info, "description")) + "</p>\n";

  // Operations by tag, in the document's tag order, then any untagged.
  struct Entry {
    std::string path, method;
    // Points into `document`, so an entry is valid only while the document is alive and unchanged,
    // as it is during ReferencePage.
    const Value* op;
  };
  std::vector<std::pair<std::string, std::string>> tags;
  for (const Value& tag : Member(document, "tags")) tags.emplace_back(Text(tag, "name"), Text(tag, "description"));
  // Collects the operations of one tag, with paths in the document's key order and methods in the
  // fixed order of the inner list. An empty tag asks for the operations that have no tags. An
  // operation that carries two listed tags is returned for both.
  auto entries_of = [&](const std::string& tag) {
    std::vector<Entry> entries;
    for (const auto& [path, item] : Member(document, "paths").items()) {
      for (const char* method : {"get", "post", "put", "patch", "delete"}) {
        if (!item.contains(method)) continue;
        const Value& op = item[method];
        // A missing "tags" arrives as an empty object, so it counts as untagged just as an empty
        // list does.
        const Value op_tags = Member(op, "tags");
        bool match = tag.empty() ? op_tags.empty() : std::find(op_tags.begin(), op_tags.end(), tag) != op_tags.end();
        if (match) entries.push_back({path, method, &op});
      }
    }
    return entries;
  };
  // This last entry makes the loop below pick up the untagged operations, under the heading
  // "Other". It must stay after the document's own tags to keep that group at the end.
  tags.emplace_back("", "");

  std::string toc = "<nav><b>Operations</b>\n";
  // Cards are gathered apart from the navigation because both grow in the same loop, yet the whole
  // navigation has to stand before the first card.
  std::string body;
  for (const auto& [tag, description] : tags) {
    std::vector<Entry> entries = entries_of(tag);
    // A tag without operations gets neither a heading nor a navigation entry.
    if (entries.empty()) continue;
    std::string name = tag.empty() ? "Other" : tag;
    toc += "<div><a href=\"#tag-" + Anchor(name) + "\"><b>" + Escape(name) + "</b></a><ul>\n";
    body += "<h2 id=\"tag-" + Anchor(name) + "\">" + Escape(name) + "</h2>\n";
    if (!description.empty()) body += "<p>" + Escape(description) + "</p>\n";
    for (const Entry& e : entries) {
      std::string id = Text(*e.op, "operationId");
      std::string upper;
      // The navigation needs real capitals, since its code elements have no style that changes
      // case. The card keeps the lower-case method, which serves as its class, and the style
      // capitalises the badge.
      for (char c : e.method) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      toc += "<li><a href=\"#op-" + Anchor(id) + "\"><code>" + upper + " " + Escape(e.path) + "</code></a></li>\n";
      OperationCard(e.path, e.method, *e.op, document, body);
    }
    toc += "</ul></div>\n";
  }
  toc += "</nav>\n";
  out += toc + body;

  const Value& schemas = Member(Member(document, "components"), "schemas");
  if (!schemas.empty()) {
    out += "<h2 id=\"schemas\">Schemas</h2>\n";
    for (const auto& [name, schema] : schemas.items()) {
      // This id is the target of the links that Summary writes for references, so the two prefixes
      // must change together.
      out += "<section class=\"schema\" id=\"schema-" + Anchor(name) + "\"><h3>" + Escape(name) + "</h3>";
      if (std::string description = Text(schema, "description"); !description.empty()) {
        out += "<p class=\"desc\">" + Escape(description) + "</p>";
      }
      out += SchemaBlock(schema, document) + "</section>\n";
    }
  }
  out += "</main></body></html>\n";
  return out;
}

// The page is built beforehand and shared by all requests; the closure's pointer keeps the text
// alive.
http::Handler ReferencePageHandler(std::shared_ptr<const std::string> page) {
  return [page = std::move(page)](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    // The page carries its rules in a style element, so inline styles must be allowed; with
    // default-src 'none' alone a browser would show it unstyled.
    w.Header().Set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'");
    w.WriteHeader(http::status::kOK);
    w.WriteShared(page);
  };
}

}  // namespace korvane::openapi
