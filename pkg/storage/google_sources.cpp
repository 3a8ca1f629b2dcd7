/*
 * Gets access tokens and blob signatures from Google endpoints over HTTP, without a private key in
 * the process. Each token source sends one request and leaves the reading of the answer to
 * TokenFromAnswer. The signer goes through three steps: the account address from the metadata
 * server, a bearer token from the shared token cache, and then the signBlob call. The address is
 * the only state that changes here, and a mutex guards it.
 */
#include "pkg/storage/google_sources.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/base64.h"
#include "pkg/storage/google_http.h"
#include "pkg/storage/url_escape.h"

namespace korvane::storage::internal {

namespace {

constexpr std::string_view kMetadataAccountPath = "/computeMetadata/v1/instance/service-accounts/default/";
// A service account address is short; anything longer is not one.
constexpr size_t kMaxEmailChars = 320;

httpclient::Request MetadataRequest(const Context& ctx, const GoogleAuthOptions& options, std::string_view item) {
  return httpclient::Request{.ctx = ctx,
                             .method = "GET",
                             .url = fmt::format("{}{}{}", options.metadata_url, kMetadataAccountPath, item),
                             .headers = {{"Metadata-Flavor", "Google"}},
                             .body = {}};
}

}  // namespace

Result<AccessToken> RefreshTokenSource::Fetch(const Context& ctx) {
  // Taken before the request goes out, so a lifetime counted from it ends early by the length of
  // the round trip, not late.
  Time now = options_.clock();
  httpclient::Request request{
      .ctx = ctx,
      .method = "POST",
      .url = token_url_,
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = FormEncode({{"grant_type", "refresh_token"},
                          {"client_id", client_id_},
                          {"client_secret", client_secret_},
                          {"refresh_token", refresh_token_}}),
  };
  Result<httpclient::Response> response = Call(request, options_.timeout);
  if (!response) return Fail(errors::Wrap("token refresh: {}", response.error()));
  return TokenFromAnswer(*response, now, "token refresh");
}

Result<AccessToken> MetadataTokenSource::Fetch(const Context& ctx) {
  Time now = options_.clock();
  Result<httpclient::Response> response = Call(MetadataRequest(ctx, options_, "token"), options_.timeout);
  if (!response) return Fail(errors::Wrap("metadata token: {}", response.error()));
  return TokenFromAnswer(*response, now, "metadata token");
}

Result<std::string> IAMSigner::Email(const Context& ctx) {
  // Held across the HTTP call, so callers that arrive together wait for one answer. A failure
  // leaves email_ empty, and the next call asks again.
  std::lock_guard lock(mu_);
  if (!email_.empty()) return email_;
  Result<httpclient::Response> response = Call(MetadataRequest(ctx, options_, "email"), options_.timeout);
  if (!response) return Fail(errors::Wrap("metadata email: {}", response.error()));
  if (response->status != 200) return Fail(errors::Wrap("metadata email: {}", StatusError(*response)));
  std::string email = response->body;
  while (!email.empty() && (email.back() == '\n' || email.back() == '\r' || email.back() == ' ')) email.pop_back();
  // Sign puts this text into a URL path, so one with a slash or inner white space is refused.
  // "a@b\n" has been trimmed to "a@b" by now and passes; "a@b\nc" does not.
  if (email.empty() || email.size() > kMaxEmailChars || email.find_first_of("/ \r\n") != std::string::npos) {
    return Fail(errors::New("metadata email: answer is not a service account address"));
  }
  email_ = std::move(email);
  return email_;
}

Result<std::string> IAMSigner::Sign(const Context& ctx, std::string_view blob) {
  Result<std::string> email = Email(ctx);
  if (!email) return Fail(email.error());
  Result<std::string> token = tokens_->Token(ctx);
  if (!token) return Fail(errors::Wrap("sign blob: {}", token.error()));
  // Base64 first, because the blob may be arbitrary bytes and dump() throws on a string that is
  // not valid UTF-8.
  nlohmann::json body = {{"payload", httpclient::Base64Encode(blob)}};
  httpclient::Request request{
      .ctx = ctx,
      .method = "POST",
      .url = fmt::format("{}/v1/projects/-/serviceAccounts/{}:signBlob", options_.iam_url, EscapePath(*email)),
      .headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}},
      .body = body.dump(),
  };
  Result<httpclient::Response> response = Call(request, options_.timeout);
  if (!response) return Fail(errors::Wrap("sign blob: {}", response.error()));
  if (response->status != 200) return Fail(errors::Wrap("sign blob: {}", StatusError(*response)));
  Result<nlohmann::json> answer = ParseObject(response->body);
  if (!answer) return Fail(errors::Wrap("sign blob: {}", answer.error()));
  auto signed_blob = answer->find("signedBlob");
  // Checked before get<std::string>(), which throws when the value has another type.
  if (signed_blob == answer->end() || !signed_blob->is_string()) {
    return Fail(errors::New("sign blob: answer has no signedBlob"));
  }
  std::optional<std::string> signature = httpclient::Base64Decode(signed_blob->get<std::string>());
  // An empty signature counts as a failure, so a caller that gets a result has at least one byte.
  if (!signature || signature->empty()) return Fail(errors::New("sign blob: signedBlob is not valid base64"));
  return std::move(*signature);
}

}  // namespace korvane::storage::internal
