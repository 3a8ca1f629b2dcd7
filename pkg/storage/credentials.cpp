/*
 * Builds a Credentials pair, a token cache and where possible a URL signer, from key-file JSON or
 * from the machine's metadata server. The file's type field picks the token source, and each
 * source is wrapped in a TokenCache that fetches only when a caller asks for a token. The metadata
 * server is used only when the environment names no key file.
 */
#include "pkg/storage/credentials.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "pkg/storage/google_sources.h"
#include "pkg/storage/service_account.h"

namespace korvane::storage {

namespace {

// Key files are a few kilobytes.
constexpr std::streamsize kMaxKeyFileBytes = 1 << 20;

// A missing field and one of another type both read as empty, so callers need just one emptiness
// check, and get is not reached for a type it would throw on.
std::string StringField(const nlohmann::json& file, const char* name) {
  auto field = file.find(name);
  return field != file.end() && field->is_string() ? field->get<std::string>() : std::string();
}

Result<std::string> ReadKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(errors::Newf("cannot open credentials file {:?}", path));
  // One byte beyond the limit is requested, so a file of exactly 1,048,576 bytes passes while a
  // longer one shows up as 1,048,577 without being read whole. A shorter file sets eofbit and
  // failbit but not badbit, hence the test of bad() below.
  std::string text(static_cast<size_t>(kMaxKeyFileBytes) + 1, '\0');
  in.read(text.data(), kMaxKeyFileBytes + 1);
  if (in.bad()) return Fail(errors::Newf("cannot read credentials file {:?}", path));
  if (in.gcount() > kMaxKeyFileBytes) return Fail(errors::Newf("credentials file {:?} is too large", path));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

TokenCache::TokenCache(std::unique_ptr<TokenSource> source, Clock clock)
    : source_(std::move(source)), clock_(std::move(clock)) {}

Result<std::string> TokenCache::Token(const Context& ctx) {
  std::lock_guard lock(mu_);
  // The comparison is strict: with the 60 s margin, a token expiring at 12:00:00 is served before
  // 11:59:00 and replaced from then on.
  if (cached_ && clock_() + kTokenRefreshMargin < cached_->expiry) return cached_->value;
  Result<AccessToken> token = source_->Fetch(ctx);
  // An error is not stored, so the next call tries the source again.
  if (!token) return Fail(token.error());
  cached_ = std::move(*token);
  return cached_->value;
}

Result<Credentials> CredentialsFromJSON(std::string_view json, const GoogleAuthOptions& options) {
  nlohmann::json file;
  try {
    file = nlohmann::json::parse(json);
  } catch (const std::exception&) {
    // The parser's message quotes the text, which may hold the key.
    return Fail(errors::New("credentials are not valid JSON"));
  }
  if (!file.is_object()) return Fail(errors::New("credentials are not a JSON object"));
  std::string type = StringField(file, "type");

  if (type == "service_account") {
    Result<internal::ServiceAccountKey> key = internal::ParseServiceAccountKey(file);
    if (!key) return Fail(key.error());
    std::string token_url = options.token_url.empty() ? key->token_uri : options.token_url;
    // The key is passed without a move because the signer below still needs it and takes it over.
    auto source = std::make_unique<internal::JWTBearerTokenSource>(*key, std::move(token_url), options);
    return Credentials{.tokens = std::make_shared<TokenCache>(std::move(source), options.clock),
                       .signer = std::make_shared<internal::KeySigner>(std::move(*key))};
  }
  if (type == "authorized_user") {
    std::string client_id = StringField(file, "client_id");
    std::string client_secret = StringField(file, "client_secret");
    std::string refresh_token = StringField(file, "refresh_token");
    if (client_id.empty() || client_secret.empty() || refresh_token.empty()) {
      return Fail(errors::New("authorized_user credentials need client_id, client_secret and refresh_token"));
    }
    std::string token_url = options.token_url.empty() ? std::string(internal::kGoogleTokenURL) : options.token_url;
    auto source = std::make_unique<internal::RefreshTokenSource>(
        std::move(client_id), std::move(client_secret), std::move(refresh_token), std::move(token_url), options);
    return Credentials{.tokens = std::make_shared<TokenCache>(std::move(source), options.clock), .signer = nullptr};
  }
  return Fail(errors::Newf("unsupported credentials type {:?}", type));
}

Result<Credentials> DefaultCredentials(const GoogleAuthOptions& options) {
  const char* path = std::getenv("GOOGLE_APPLICATION_CREDENTIALS");
  if (path != nullptr && *path != '\0') {
    Result<std::string> text = ReadKeyFile(path);
    // A named file that cannot be read ends the search here; falling through to the metadata
    // server would silently switch accounts.
    if (!text) return Fail(text.error());
    return CredentialsFromJSON(*text, options);
  }
  // The signer and the caller share this one cache, so a token fetched for either serves both.
  auto tokens = std::make_shared<TokenCache>(std::make_unique<internal::MetadataTokenSource>(options), options.clock);
  return Credentials{.tokens = tokens, .signer = std::make_shared<internal::IAMSigner>(tokens, options)};
}

}  // namespace korvane::storage
