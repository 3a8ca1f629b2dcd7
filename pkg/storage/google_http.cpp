#include "pkg/storage/google_http.h"

#include <fmt/format.h>

#include "pkg/httpclient/base64.h"
#include "pkg/httpclient/transport.h"
#include "pkg/storage/credentials.h"
#include "pkg/storage/url_escape.h"

namespace korvane::storage::internal {

namespace {

constexpr size_t kMaxMessageChars = 300;

std::string Shorten(std::string text) {
  if (text.size() > kMaxMessageChars) {
    text.resize(kMaxMessageChars);
    text += "...";
  }
  return text;
}

std::string ErrorMessage(const nlohmann::json& body) {
  auto error = body.find("error");
  if (error == body.end()) return "";
  if (error->is_object()) return error->value("message", "");
  if (!error->is_string()) return "";
  std::string text = error->get<std::string>();
  if (auto description = body.find("error_description"); description != body.end() && description->is_string()) {
    text += ": " + description->get<std::string>();
  }
  return text;
}

}  // namespace

Result<httpclient::Response> Call(const httpclient::Request& request, std::chrono::milliseconds timeout) {
  return httpclient::Fetch(request, httpclient::TransferOptions{.timeout = timeout, .max_redirects = 0},
                           kMaxAnswerBytes);
}

Error StatusError(const httpclient::Response& response) {
  std::string message;
  try {
    nlohmann::json body = nlohmann::json::parse(response.body);
    if (body.is_object()) message = ErrorMessage(body);
  } catch (const std::exception&) {
    // Not a Google error body: the status alone says enough.
  }
  if (message.empty()) return errors::Newf("HTTP {}", response.status);
  return errors::Newf("HTTP {}: {}", response.status, Shorten(std::move(message)));
}

Result<nlohmann::json> ParseObject(std::string_view body) {
  try {
    nlohmann::json value = nlohmann::json::parse(body);
    if (!value.is_object()) return Fail(errors::New("answer is not a JSON object"));
    return value;
  } catch (const std::exception& e) {
    return Fail(errors::Newf("malformed JSON answer: {}", e.what()));
  }
}

std::string FormEncode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += EscapeQueryComponent(name);
    out.push_back('=');
    out += EscapeQueryComponent(value);
  }
  return out;
}

std::string Base64URL(std::string_view data) {
  std::string text = httpclient::Base64Encode(data);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<AccessToken> TokenFromAnswer(const httpclient::Response& response, std::chrono::system_clock::time_point now,
                                    std::string_view what) {
  if (response.status != 200) return Fail(errors::Wrap(fmt::format("{}: {{}}", what), StatusError(response)));
  Result<nlohmann::json> body = ParseObject(response.body);
  if (!body) return Fail(errors::Wrap(fmt::format("{}: {{}}", what), body.error()));
  auto token = body->find("access_token");
  if (token == body->end() || !token->is_string() || token->get<std::string>().empty()) {
    return Fail(errors::Newf("{}: answer has no access token", what));
  }
  int64_t expires_in = 3600;
  if (auto field = body->find("expires_in"); field != body->end() && field->is_number_integer()) {
    expires_in = field->get<int64_t>();
  }
  return AccessToken{.value = token->get<std::string>(), .expiry = now + std::chrono::seconds(expires_in)};
}

}  // namespace korvane::storage::internal
