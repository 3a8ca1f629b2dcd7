/*
 * Keeps objects in a Google Cloud Storage bucket through its JSON API and hands out signed URLs
 * for direct reads and uploads. Calls to the API follow one pattern: get a bearer token, build the
 * request, send it with a timeout, then judge the status. Signed URLs take another path, through
 * SignedURL and the credentials' signer. Upload and List return such URLs too, so they need a
 * signer as well as a token source. NewGCSStore completes the options first, because the
 * credentials are built from them.
 */
#include "pkg/storage/gcs_store.h"

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/storage/errors.h"
#include "pkg/storage/google_http.h"
#include "pkg/storage/url_escape.h"
#include "pkg/storage/v4_signer.h"

namespace korvane::storage {

namespace {

constexpr std::string_view kGoogleAPIBase = "https://storage.googleapis.com";

std::string TrimSlashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

// Reads "2024-05-01T10:20:30.123Z" or with a "+02:00" style offset; nullopt
// when the text has another form.
std::optional<Time> ParseRFC3339(std::string_view text) {
  std::tm tm{};
  int consumed = 0;
  std::string copy(text);
  // The %n count guards the form: "2024-05-01T10:20:30" is 19 characters, while
  // "2024-5-1T10:20:30" also yields six numbers but only 17 characters, and is refused.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  // A tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, whatever the machine's time zone; the offset is applied at the
  // end.
  Time t = std::chrono::system_clock::from_time_t(timegm(&tm));
  std::string_view rest = text.substr(19);
  if (rest.starts_with('.')) {
    // Starts at 1 to step over the dot, and so ends as the length of the whole fraction, dot
    // included.
    size_t digits = 1;
    int64_t fraction_ns = 0;
    // The first digit is worth 100,000,000 ns and each next one a tenth of that: ".123" adds
    // 100,000,000 + 20,000,000 + 3,000,000. After nine digits scale is 0, so further digits are
    // consumed but add nothing.
    int64_t scale = 100'000'000;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      fraction_ns += (rest[digits] - '0') * scale;
      scale /= 10;
      ++digits;
    }
    t += std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(fraction_ns));
    rest.remove_prefix(digits);
  }
  if (rest == "Z" || rest == "z") return t;
  int hours = 0;
  int minutes = 0;
  if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') &&
      std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &hours, &minutes) == 2) {
    auto offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
    // Local time ahead of UTC has a plus sign, so the offset is taken off: 10:20:30+02:00 is
    // 08:20:30 UTC.
    return rest[0] == '+' ? t - offset : t + offset;
  }
  return std::nullopt;
}

// The JSON API writes 64-bit numbers as strings, so both forms are read. A missing field, a text
// that is no number and one too large for the type all give 0, so 0 does not prove that an object
// is empty.
int64_t SizeField(const nlohmann::json& item) {
  auto size = item.find("size");
  if (size == item.end()) return 0;
  if (size->is_number_integer()) return size->get<int64_t>();
  if (size->is_string()) {
    try {
      return std::stoll(size->get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

}  // namespace

// A configured endpoint serves for both API calls and signed URLs; without one, each has its own
// default base. The body reads options_, because the parameter has been moved from by then.
GCSStore::GCSStore(std::string bucket, Credentials credentials, logging::Logger logger, GCSOptions options)
    : bucket_(std::move(bucket)),
      credentials_(std::move(credentials)),
      logger_(std::move(logger)),
      options_(std::move(options)) {
  std::string endpoint = TrimSlashes(options_.endpoint);
  api_base_ = endpoint.empty() ? std::string(kGoogleAPIBase) : endpoint;
  sign_base_ = endpoint.empty() ? std::string(kDefaultStorageEndpoint) : endpoint;
}

// The collection URL of the bucket. Stat and Delete append an escaped object name, List appends a
// query.
std::string GCSStore::ObjectsURL() const {
  return fmt::format("{}/storage/v1/b/{}/o", api_base_, EscapeQueryComponent(bucket_));
}

// Asks the token source on each call instead of keeping the header, so renewing a token is left to
// that source.
Result<std::string> GCSStore::BearerHeader(const Context& ctx) {
  Result<std::string> token = credentials_.tokens->Token(ctx);
  if (!token) return Fail(token.error());
  return "Bearer " + *token;
}

Result<std::string> GCSStore::SignedURL(const Context& ctx, std::string_view method, std::string_view path,
                                        std::chrono::seconds validity, Time now, std::string_view content_type) {
  // Some credentials can fetch tokens but not sign. They can still serve Stat and Delete, which
  // use only the bearer header.
  if (!credentials_.signer) return Fail(errors::New("the credentials cannot sign URLs (no service account)"));
  SignedURLRequest request{.method = std::string(method),
                           .bucket = bucket_,
                           .object = std::string(path),
                           .expires = validity,
                           .now = now,
                           .headers = {},
                           .query = {}};
  // A content type given here becomes part of what is signed, so the client must send the same
  // header. For reads it is empty and no header is demanded.
  if (!content_type.empty()) request.headers.emplace_back("Content-Type", std::string(content_type));
  return SignURL(ctx, *credentials_.signer, sign_base_, request);
}

// Signs without looking the object up, so a URL for a missing object is returned without an error
// and fails only when it is used.
Result<std::string> GCSStore::GetURL(const Context& ctx, std::string_view path) {
  Result<std::string> url = SignedURL(ctx, "GET", path, kReadURLValidity, options_.auth.clock(), "");
  if (!url) return Fail(errors::Wrap("storage: signed URL failed: {}", url.error()));
  return url;
}

Result<PresignedUpload> GCSStore::UploadPresigned(const Context& ctx, std::string_view path,
                                                  std::string_view content_type) {
  // The bound counts bytes, not characters. An empty name is refused by the same test.
  if (path.empty() || path.size() > kMaxGCSObjectNameBytes) {
    return Fail(Error(fmt::format("storage: object name too long ({} bytes)", path.size()), {ErrInvalidObjectPath}));
  }
  // The clock is read once, so the expiry given to the caller and the validity that is signed
  // start from the same moment.
  Time now = options_.auth.clock();
  Time expires = now + kPresignedUploadTTL;
  Result<std::string> url =
      SignedURL(ctx, "PUT", path, std::chrono::duration_cast<std::chrono::seconds>(expires - now), now, content_type);
  if (!url) return Fail(errors::Wrap("storage: presigned URL failed: {}", url.error()));
  return PresignedUpload{.url = std::move(*url),
                         .headers = {{"Content-Type", std::string(content_type)}},
                         .method = "PUT",
                         .expires = expires};
}

// Sends the whole object in one request, with its name in the query and its type in the header. It
// runs under upload_timeout, where the other calls use call_timeout.
Result<std::string> GCSStore::Upload(const Context& ctx, std::string_view path, std::string data,
                                     std::string_view content_type) {
  Result<std::string> bearer = BearerHeader(ctx);
  if (!bearer) return Fail(errors::Wrap("storage: write failed: {}", bearer.error()));
  httpclient::Request request{
      .ctx = ctx,
      .method = "POST",
      .url = fmt::format("{}/upload/storage/v1/b/{}/o?uploadType=media&name={}", api_base_,
                         EscapeQueryComponent(bucket_), EscapeQueryComponent(path)),
      .headers = {{"Authorization", *bearer}, {"Content-Type", std::string(content_type)}},
      .body = std::move(data),
  };
  // Result failures here mean that no usable response came back; an HTTP error status arrives as a
  // response and is judged below.
  Result<httpclient::Response> response = internal::Call(request, options_.upload_timeout);
  if (!response) return Fail(errors::Wrap("storage: write failed: {}", response.error()));
  if (response->status != 200) {
    return Fail(errors::Wrap("storage: write failed: {}", internal::StatusError(*response)));
  }
  return GetURL(ctx, path);
}

Error GCSStore::Delete(const Context& ctx, std::string_view path) {
  Result<std::string> bearer = BearerHeader(ctx);
  if (!bearer) return errors::Wrap("storage: delete failed: {}", bearer.error());
  httpclient::Request request{.ctx = ctx,
                              .method = "DELETE",
                              .url = fmt::format("{}/{}", ObjectsURL(), EscapeQueryComponent(path)),
                              .headers = {{"Authorization", *bearer}},
                              .body = {}};
  Result<httpclient::Response> response = internal::Call(request, options_.call_timeout);
  if (!response) return errors::Wrap("storage: delete failed: {}", response.error());
  if (response->status == 200 || response->status == 204) return Error();
  Error cause = internal::StatusError(*response);
  // Keeps the message and the original cause and adds ErrObjectNotExist, so a caller that does not
  // mind a missing object can tell this case with errors::Is. The disk store reports no error
  // here.
  if (response->status == 404) cause = Error(cause.message(), {cause, ErrObjectNotExist});
  return errors::Wrap("storage: delete failed: {}", cause);
}

Result<ObjectInfo> GCSStore::Stat(const Context& ctx, std::string_view path) {
  Result<std::string> bearer = BearerHeader(ctx);
  if (!bearer) return Fail(errors::Wrap("storage: stat failed: {}", bearer.error()));
  httpclient::Request request{.ctx = ctx,
                              .method = "GET",
                              .url = fmt::format("{}/{}", ObjectsURL(), EscapeQueryComponent(path)),
                              .headers = {{"Authorization", *bearer}},
                              .body = {}};
  Result<httpclient::Response> response = internal::Call(request, options_.call_timeout);
  if (!response) return Fail(errors::Wrap("storage: stat failed: {}", response.error()));
  // Tested before the general status check, so that a missing object gets the same message as in
  // the disk store and matches ErrObjectNotExist.
  if (response->status == 404) {
    return Fail(Error(fmt::format("storage: object not found: {}", path), {ErrObjectNotExist}));
  }
  if (response->status != 200) {
    return Fail(errors::Wrap("storage: stat failed: {}", internal::StatusError(*response)));
  }
  Result<nlohmann::json> item = internal::ParseObject(response->body);
  if (!item) return Fail(errors::Wrap("storage: stat failed: {}", item.error()));
  ObjectInfo info{.size = SizeField(*item)};
  // A missing or non-text type leaves content_type empty; the call still succeeds.
  if (auto type = item->find("contentType"); type != item->end() && type->is_string()) {
    info.content_type = type->get<std::string>();
  }
  return info;
}

// Collects all pages before returning. A page that fails fails the call, and the objects gathered
// so far are dropped. Objects stay in the order the pages give them; nothing is sorted here.
Result<std::vector<MediaObject>> GCSStore::List(const Context& ctx, std::string_view prefix) {
  std::vector<MediaObject> out;
  std::string page_token;
  do {
    // Fetched anew for each page, so a long listing does not depend on one token lasting to its
    // end.
    Result<std::string> bearer = BearerHeader(ctx);
    if (!bearer) return Fail(errors::Wrap("storage: list failed: {}", bearer.error()));
    std::string url = fmt::format("{}?prefix={}", ObjectsURL(), EscapeQueryComponent(prefix));
    if (!page_token.empty()) url += "&pageToken=" + EscapeQueryComponent(page_token);
    httpclient::Request request{
        .ctx = ctx, .method = "GET", .url = std::move(url), .headers = {{"Authorization", *bearer}}, .body = {}};
    Result<httpclient::Response> response = internal::Call(request, options_.call_timeout);
    if (!response) return Fail(errors::Wrap("storage: list failed: {}", response.error()));
    if (response->status != 200) {
      return Fail(errors::Wrap("storage: list failed: {}", internal::StatusError(*response)));
    }
    Result<nlohmann::json> page = internal::ParseObject(response->body);
    if (!page) return Fail(errors::Wrap("storage: list failed: {}", page.error()));

    if (auto items = page->find("items"); items != page->end() && items->is_array()) {
      for (const nlohmann::json& item : *items) {
        // An entry without a text name cannot be addressed, so it is skipped and the rest of the
        // page is kept.
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
        std::string name = item["name"].get<std::string>();
        Result<std::string> read_url = GetURL(ctx, name);
        if (!read_url) {
          logger_.Warn("failed to sign URL for listed object", {{"path", name}, {"error", read_url.error()}});
          // One object that cannot be signed is logged and left out instead of failing the
          // listing, so the result may be shorter than the bucket's contents.
          continue;
        }
        // The name is moved only now, since signing and the warning above still needed it.
        MediaObject object{.path = std::move(name), .url = std::move(*read_url)};
        if (auto type = item.find("contentType"); type != item.end() && type->is_string()) {
          object.content_type = type->get<std::string>();
        }
        object.size = SizeField(item);
        if (auto created = item.find("timeCreated"); created != item.end() && created->is_string()) {
          // An unreadable time becomes the clock's epoch, so the object is still listed.
          object.created_at = ParseRFC3339(created->get<std::string>()).value_or(Time{});
        }
        out.push_back(std::move(object));
      }
    }
    auto next = page->find("nextPageToken");
    // A page without a text token is the last one; the empty string ends the loop.
    page_token = next != page->end() && next->is_string() ? next->get<std::string>() : std::string();
  } while (!page_token.empty());
  return out;
}

// Builds the credentials and then the store. No request to the bucket is made here, so a wrong
// bucket name shows up only at the first operation.
Result<std::shared_ptr<GCSStore>> NewGCSStore(const Context&, std::string bucket, std::string_view credentials_json,
                                              logging::Logger logger, GCSOptions options) {
  options.endpoint = TrimSlashes(options.endpoint);
  if (!options.endpoint.empty() && options.auth.token_url.empty()) options.auth.token_url = options.endpoint + "/token";
  // Both branches receive options.auth, so it must be complete by this line. Empty JSON selects
  // the default credentials instead of being parsed.
  Result<Credentials> credentials = credentials_json.empty() ? DefaultCredentials(options.auth)
                                                             : CredentialsFromJSON(credentials_json, options.auth);
  if (!credentials) return Fail(errors::Wrap("storage: failed to create GCS client: {}", credentials.error()));
  return std::make_shared<GCSStore>(std::move(bucket), std::move(*credentials), std::move(logger), std::move(options));
}

}  // namespace korvane::storage
