// Calls to Google's JSON services (token endpoints, metadata server, IAM,
// Cloud Storage): bounded answers, parsed JSON, and error texts taken from
// Google's error bodies.
//
// Internal to pkg/storage.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/httpclient/request.h"

namespace korvane::storage {
struct AccessToken;
}

namespace korvane::storage::internal {

// Answers of these services are small; listings stay far below this.
inline constexpr size_t kMaxAnswerBytes = size_t{16} << 20;

// Sends the request, bounded by timeout (0: only the request's Context).
Result<httpclient::Response> Call(const httpclient::Request& request, std::chrono::milliseconds timeout);

// "HTTP <status>" followed by the message of a Google error body when there
// is one ({"error": {"message": ...}} or {"error": ..., "error_description": ...}).
Error StatusError(const httpclient::Response& response);

// The body as a JSON object; an error for anything else.
Result<nlohmann::json> ParseObject(std::string_view body);

// application/x-www-form-urlencoded text of the pairs.
std::string FormEncode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// Base64url without padding.
std::string Base64URL(std::string_view data);

// The access token of a 200 answer from a token endpoint or the metadata
// server ({"access_token", "expires_in", "token_type"}); `what` names the
// call in errors.
Result<AccessToken> TokenFromAnswer(const httpclient::Response& response, std::chrono::system_clock::time_point now,
                                    std::string_view what);

}  // namespace korvane::storage::internal
