// Credentials without a private key: a user's refresh token, the metadata
// server of the machine, and URL signing through the IAM signBlob call.
//
// Internal to pkg/storage.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "pkg/storage/blob_signer.h"
#include "pkg/storage/credentials.h"

namespace korvane::storage::internal {

// The refresh-token grant of an "authorized_user" key file.
class RefreshTokenSource final : public TokenSource {
 public:
  RefreshTokenSource(std::string client_id, std::string client_secret, std::string refresh_token,
                     std::string token_url, GoogleAuthOptions options)
      : client_id_(std::move(client_id)),
        client_secret_(std::move(client_secret)),
        refresh_token_(std::move(refresh_token)),
        token_url_(std::move(token_url)),
        options_(std::move(options)) {}
  Result<AccessToken> Fetch(const Context& ctx) override;

 private:
  std::string client_id_;
  std::string client_secret_;
  std::string refresh_token_;
  std::string token_url_;
  GoogleAuthOptions options_;
};

// Tokens of the machine's default service account from the metadata server.
class MetadataTokenSource final : public TokenSource {
 public:
  explicit MetadataTokenSource(GoogleAuthOptions options) : options_(std::move(options)) {}
  Result<AccessToken> Fetch(const Context& ctx) override;

 private:
  GoogleAuthOptions options_;
};

// Signs through IAM as the machine's default service account, whose address
// the metadata server tells once.
class IAMSigner final : public BlobSigner {
 public:
  IAMSigner(std::shared_ptr<TokenCache> tokens, GoogleAuthOptions options)
      : tokens_(std::move(tokens)), options_(std::move(options)) {}
  Result<std::string> Email(const Context& ctx) override;
  Result<std::string> Sign(const Context& ctx, std::string_view blob) override;

 private:
  std::shared_ptr<TokenCache> tokens_;
  GoogleAuthOptions options_;
  std::mutex mu_;
  std::string email_;
};

}  // namespace korvane::storage::internal
