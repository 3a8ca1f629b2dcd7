/*
 * Builds a signed URL in one pass: SignURL checks the request, splits the endpoint, then assembles
 * headers, query and path into a canonical request whose hash goes into the text the BlobSigner
 * signs. The URL reuses the very path and query strings that were hashed, so the two cannot
 * differ. The signer's e-mail is fetched before the query is built because it is part of
 * X-Goog-Credential. Each failure returns before a URL is formed.
 */
#include "pkg/storage/v4_signer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "pkg/storage/url_escape.h"
#include "pkg/strings/strings.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kAlgorithm = "GOOG4-RSA-SHA256";
constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // Where char is signed, a byte such as 0xE2 is negative, and shifting it would index outside
    // the table.
    auto c = static_cast<unsigned char>(ch);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return Hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Trims the value and folds every run of blanks and tabs into one blank.
std::string CanonicalHeaderValue(std::string_view value) {
  std::string out;
  bool pending_blank = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A blank is only remembered here and written when another character follows. For " a \t b "
      // the leading blank is dropped because out is still empty, the middle run becomes one blank,
      // and the last one is never written, leaving "a b".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.push_back(c);
  }
  return out;
}

struct Endpoint {
  std::string scheme;
  std::string authority;  // host[:port], as it goes into the URL
  std::string host;       // without the port, as it is signed
};

Result<Endpoint> ParseEndpoint(std::string_view endpoint) {
  size_t sep = endpoint.find("://");
  if (sep == std::string_view::npos || sep == 0) return Fail(errors::Newf("endpoint {:?} has no scheme", endpoint));
  Endpoint out;
  out.scheme = std::string(endpoint.substr(0, sep));
  std::string_view rest = endpoint.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return Fail(errors::Newf("endpoint {:?} has no host", endpoint));
  out.authority = std::string(rest);
  // An IPv6 literal has colons of its own, so its host ends at the bracket: "[::1]:9000" gives
  // "[::1]".
  if (rest.front() == '[') {
    out.host = std::string(rest.substr(0, rest.find(']') + 1));
  } else {
    out.host = std::string(rest.substr(0, rest.find(':')));
  }
  return out;
}

std::string FormatTimestamp(Time now, bool date_only) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // The conversion must be to UTC, because the format ends in a literal Z.
  gmtime_r(&seconds, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, date_only ? "%Y%m%d" : "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

Result<std::string> SignURL(const Context& ctx, BlobSigner& signer, std::string_view endpoint_text,
                            const SignedURLRequest& request) {
  if (request.expires.count() <= 0 || request.expires > kMaxSignedURLValidity) {
    return Fail(errors::Newf("expiry of {} s is outside 1 s to 7 days", request.expires.count()));
  }
  if (request.bucket.empty()) return Fail(errors::New("bucket name is empty"));
  Result<Endpoint> endpoint = ParseEndpoint(endpoint_text);
  if (!endpoint) return Fail(endpoint.error());
  Result<std::string> email = signer.Email(ctx);
  if (!email) return Fail(email.error());

  // Headers: lower-case names, sorted, values of repeated names joined by ",".
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("host", endpoint->host);
  for (const auto& [name, value] : request.headers) {
    std::string key = strings::Lower(name);
    std::string canonical = CanonicalHeaderValue(value);
    // Names are already lower-case here, so "X-Foo: a" followed by "x-foo: b" becomes one entry
    // "a,b", with values in request order.
    auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == key; });
    if (same != headers.end()) {
      same->second += "," + canonical;
    } else {
      headers.emplace_back(std::move(key), std::move(canonical));
    }
  }
  std::sort(headers.begin(), headers.end());
  std::string canonical_headers;
  std::string signed_headers;
  std::string_view payload = kUnsignedPayload;
  for (const auto& [name, value] : headers) {
    fmt::format_to(std::back_inserter(canonical_headers), "{}:{}\n", name, value);
    if (!signed_headers.empty()) signed_headers.push_back(';');
    signed_headers += name;
    // payload now views a string inside headers, so headers must not change until the canonical
    // request is formatted.
    if (name == "x-goog-content-sha256") payload = value;
  }

  std::string date = FormatTimestamp(request.now, true);
  std::string timestamp = FormatTimestamp(request.now, false);
  // The scope's date comes from the same request.now as the timestamp, so both name the same UTC
  // day.
  std::string scope = fmt::format("{}/auto/storage/goog4_request", date);

  // These names hold only unreserved characters and go in as they are; the slashes inside the
  // credential become %2F.
  std::vector<std::pair<std::string, std::string>> query = {
      {"X-Goog-Algorithm", std::string(kAlgorithm)},
      {"X-Goog-Credential", EscapeQueryComponent(fmt::format("{}/{}", *email, scope))},
      {"X-Goog-Date", timestamp},
      {"X-Goog-Expires", fmt::format("{}", request.expires.count())},
      {"X-Goog-SignedHeaders", EscapeQueryComponent(signed_headers)},
  };
  for (const auto& [name, value] : request.query) {
    query.emplace_back(EscapeQueryComponent(name), EscapeQueryComponent(value));
  }
  // Sorting follows escaping, so the order is that of the encoded bytes: "é" becomes "%C3%A9" and
  // sorts before "~", though its raw bytes would sort after it.
  std::sort(query.begin(), query.end());
  std::string canonical_query;
  for (const auto& [name, value] : query) {
    if (!canonical_query.empty()) canonical_query.push_back('&');
    canonical_query += name;
    canonical_query.push_back('=');
    canonical_query += value;
  }

  // A slash in the bucket name is escaped while those in the object name stay: bucket "b" and
  // object "a b/c" give "/b/a%20b/c".
  std::string path = "/" + EscapeQueryComponent(request.bucket);
  if (!request.object.empty()) path += "/" + EscapePath(request.object);

  // Each canonical header line ends in a newline already, so the format's own newline leaves an
  // empty line before the signed header names.
  std::string canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, path, canonical_query,
                                              canonical_headers, signed_headers, payload);
  std::string string_to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, timestamp, scope, Sha256Hex(canonical_request));
  Result<std::string> signature = signer.Sign(ctx, string_to_sign);
  if (!signature) return Fail(signature.error());

  // The signature goes last and outside canonical_query, since it cannot be part of the text it
  // signs.
  return fmt::format("{}://{}{}?{}&X-Goog-Signature={}", endpoint->scheme, endpoint->authority, path,
                     canonical_query, Hex(*signature));
}

}  // namespace korvane::storage
