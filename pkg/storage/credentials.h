// Credentials for Google's APIs: where OAuth 2.0 access tokens come from,
// and who signs URLs.
//
// A service-account key signs its own token requests (the JWT-bearer grant,
// RS256) and its URLs (RSA locally). Without a key the default credentials
// apply: the key file named by GOOGLE_APPLICATION_CREDENTIALS, else the
// metadata server of the machine, whose account signs URLs through the IAM
// signBlob call.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/storage/blob_signer.h"
#include "pkg/storage/store.h"

namespace korvane::storage {

struct AccessToken {
  std::string value;
  Time expiry;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // Asks for a new token.
  virtual Result<AccessToken> Fetch(const Context& ctx) = 0;
};

// A token is fetched again this long before it expires.
inline constexpr std::chrono::seconds kTokenRefreshMargin{60};

// Keeps the last token until shortly before it expires. Safe for concurrent
// use; callers that arrive during a fetch wait for it instead of fetching too.
class TokenCache {
 public:
  TokenCache(std::unique_ptr<TokenSource> source, Clock clock);
  Result<std::string> Token(const Context& ctx);

 private:
  std::unique_ptr<TokenSource> source_;
  Clock clock_;
  std::mutex mu_;
  std::optional<AccessToken> cached_;
};

// Where the credentials go. The defaults are Google's.
struct GoogleAuthOptions {
  // Replaces the token endpoint of key files when set.
  std::string token_url;
  std::string metadata_url = "http://metadata.google.internal";
  std::string iam_url = "https://iamcredentials.googleapis.com";
  // Bounds each call to one of these services.
  std::chrono::milliseconds timeout{30'000};
  Clock clock = SystemClock();
};

struct Credentials {
  std::shared_ptr<TokenCache> tokens;
  std::shared_ptr<BlobSigner> signer;  // null: these credentials cannot sign URLs
};

// From the JSON of a key file: a "service_account" key, or an
// "authorized_user" refresh token (which cannot sign URLs).
Result<Credentials> CredentialsFromJSON(std::string_view json, const GoogleAuthOptions& options);

// The key file named by GOOGLE_APPLICATION_CREDENTIALS, else the metadata
// server (nothing is asked of it until the first call).
Result<Credentials> DefaultCredentials(const GoogleAuthOptions& options);

}  // namespace korvane::storage
