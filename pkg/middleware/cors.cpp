/*
 * Decides which cross-origin permissions each response announces. CORS turns the settings into one
 * Policy, which the handlers it wraps share. A request then takes one of two paths: Preflight,
 * which completes the answer, or Actual, which adds headers before the next handler runs. Both ask
 * MatchOrigin first and pass its result to SetAllowOrigin, which picks between "*" and the origin
 * itself. A refusal shows as absent headers, not as an error status.
 */
#include "pkg/middleware/cors.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <utility>

#include "pkg/strings/strings.h"

namespace korvane::middleware {
namespace {

using strings::Lower;
using strings::Trim;

// A preflight answer depends on all three request headers, so a cache must keep answers apart by
// each of them.
constexpr std::string_view kVaryPreflight = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out.append(", ");
    out.append(item);
  }
  return out;
}

// An origin entry with one "*": the origin must start with `prefix` and end
// with `suffix`, with something in between.
struct OriginPattern {
  // Both parts are stored in lower case, so Match expects an origin that is already lowered.
  std::string prefix;
  std::string suffix;
  bool Match(std::string_view origin) const {
    return origin.size() > prefix.size() + suffix.size() && origin.starts_with(prefix) && origin.ends_with(suffix);
  }
};

// The settings of one filter, prepared once for the per-request checks.
class Policy {
 public:
  explicit Policy(const CORSConfig& config) : credentials_(config.allow_credentials) {
    if (config.allowed_origins.empty()) any_origin_ = true;
    for (const std::string& origin : config.allowed_origins) {
      const std::string lowered = Lower(origin);
      if (lowered == "*") {
        // A "*" outweighs explicit entries beside it, because MatchOrigin tests this flag first;
        // credentials are then not announced even for a listed origin.
        any_origin_ = true;
      } else if (size_t star = lowered.find('*'); star != std::string::npos) {
        patterns_.push_back({lowered.substr(0, star), lowered.substr(star + 1)});
      } else {
        origins_.push_back(lowered);
      }
    }

    const std::vector<std::string> default_methods{"GET", "POST", "HEAD"};
    // The defaults replace an empty list and are not merged into a filled one: a list of just PUT
    // no longer allows GET.
    for (const std::string& method : config.allowed_methods.empty() ? default_methods : config.allowed_methods) {
      methods_.push_back(Upper(method));
    }

    const std::vector<std::string> default_headers{"Accept", "Content-Type", "X-Requested-With"};
    for (const std::string& header : config.allowed_headers.empty() ? default_headers : config.allowed_headers) {
      if (header == "*") {
        any_header_ = true;
      } else {
        headers_.push_back(Lower(header));
      }
    }
    headers_.push_back("origin");

    exposed_ = Join(config.exposed_headers);
    // An empty max_age_ stands for "send no header", which covers zero and negative settings
    // alike.
    if (config.max_age > 0) max_age_ = std::to_string(config.max_age);
  }

  // The origin decides Allow-Origin and Max-Age; the method and the headers
  // are named only when allowed, and the browser refuses what is missing.
  void Preflight(http::ResponseWriter& w, const http::Request& r) const {
    http::Headers& out = w.Header();
    // Added before any check, so that a refusal is marked too and a cache does not reuse it for an
    // allowed origin.
    out.Add("Vary", kVaryPreflight);
    const std::string_view origin = r.Header("Origin");
    const OriginMatch match = MatchOrigin(origin);
    if (match == OriginMatch::kNone) return;
    SetAllowOrigin(out, origin, match);
    // Raised to upper case before it is compared and echoed, so a request for "post" is answered
    // with "POST".
    const std::string method = Upper(r.Header("Access-Control-Request-Method"));
    if (MethodAllowed(method)) out.Set("Access-Control-Allow-Methods", method);
    const std::string requested = RequestedHeaders(r);
    // The requested list is echoed whole or not at all: a single name that is not allowed drops
    // the header.
    if (!requested.empty() && HeadersAllowed(requested)) out.Set("Access-Control-Allow-Headers", requested);
    if (!max_age_.empty()) out.Set("Access-Control-Max-Age", max_age_);
  }

  void Actual(http::ResponseWriter& w, const http::Request& r) const {
    http::Headers& out = w.Header();
    out.Add("Vary", "Origin");
    const std::string_view origin = r.Header("Origin");
    // This return comes before MatchOrigin, which would answer kAny for a missing origin when any
    // origin is allowed.
    if (origin.empty()) return;
    const OriginMatch match = MatchOrigin(origin);
    if (match == OriginMatch::kNone) return;
    if (!MethodAllowed(r.method)) return;
    SetAllowOrigin(out, origin, match);
    if (!exposed_.empty()) out.Set("Access-Control-Expose-Headers", exposed_);
  }

 private:
  // kAny leads to a literal "*" without credentials; kListed leads to the echoed origin, with
  // credentials if configured.
  enum class OriginMatch { kNone, kAny, kListed };

  // With any origin allowed, a request without "Origin" matches too.
  OriginMatch MatchOrigin(std::string_view origin) const {
    if (any_origin_) return OriginMatch::kAny;
    if (origin.empty()) return OriginMatch::kNone;
    const std::string lowered = Lower(origin);
    if (std::find(origins_.begin(), origins_.end(), lowered) != origins_.end()) return OriginMatch::kListed;
    for (const OriginPattern& pattern : patterns_) {
      if (pattern.Match(lowered)) return OriginMatch::kListed;
    }
    return OriginMatch::kNone;
  }

  bool MethodAllowed(std::string_view method) const {
    if (method == "OPTIONS") return true;
    for (const std::string& allowed : methods_) {
      if (strings::EqualFold(allowed, method)) return true;
    }
    return false;
  }

  // Every value of "Access-Control-Request-Headers", joined.
  static std::string RequestedHeaders(const http::Request& r) {
    std::string out;
    // The header may arrive on several lines: "X-A" and " X-B " become "X-A, X-B", which
    // HeadersAllowed then splits again.
    for (std::string_view value : r.headers.Values("Access-Control-Request-Headers")) {
      value = Trim(value);
      if (value.empty()) continue;
      if (!out.empty()) out.append(", ");
      out.append(value);
    }
    return out;
  }

  bool HeadersAllowed(std::string_view requested) const {
    if (any_header_) return true;
    while (!requested.empty()) {
      const size_t comma = requested.find(',');
      // Without a comma the count is npos, and substr takes everything that is left.
      const std::string_view name = Trim(requested.substr(0, comma));
      requested = comma == std::string_view::npos ? std::string_view() : requested.substr(comma + 1);
      if (name.empty()) continue;
      const bool listed = std::any_of(headers_.begin(), headers_.end(),
                                      [&](const std::string& allowed) { return strings::EqualFold(allowed, name); });
      if (!listed) return false;
    }
    return true;
  }

  void SetAllowOrigin(http::Headers& out, std::string_view origin, OriginMatch match) const {
    if (match == OriginMatch::kAny) {
      out.Set("Access-Control-Allow-Origin", "*");
      return;
    }
    // The origin goes back in the letter case the client sent, although it was matched in lower
    // case.
    out.Set("Access-Control-Allow-Origin", origin);
    if (credentials_) out.Set("Access-Control-Allow-Credentials", "true");
  }

  bool any_origin_ = false;
  std::vector<std::string> origins_;
  std::vector<OriginPattern> patterns_;
  std::vector<std::string> methods_;
  bool any_header_ = false;
  std::vector<std::string> headers_;
  std::string exposed_;
  std::string max_age_;
  bool credentials_;
};

bool IsPreflight(const http::Request& r) {
  return r.method == "OPTIONS" && !r.Header("Access-Control-Request-Method").empty();
}

}  // namespace

http::Middleware CORS(CORSConfig config) {
  // The handlers hold the Policy through this pointer, so it outlives the call to CORS; being
  // const, it can be read by overlapping requests.
  auto policy = std::make_shared<const Policy>(config);
  return [policy](http::Handler next) -> http::Handler {
    return [policy, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (IsPreflight(r)) {
        policy->Preflight(w, r);
        w.WriteHeader(http::status::kOK);
        return;
      }
      // The headers must be set before next runs, since the route may send its response head
      // there.
      policy->Actual(w, r);
      next(w, r);
    };
  };
}

}  // namespace korvane::middleware
