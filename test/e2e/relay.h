// A standalone server against a local stand-in for the LaoZhang relay: the
// relay's image answer and the server's environment.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "pkg/httpclient/base64.h"

namespace korvane::e2e {

// The image model's route on the relay.
inline constexpr const char* kRelayImagePath = "/v1beta/models/gemini-3-pro-image-preview:generateContent";

// The relay's answer carrying one PNG image with the given bytes.
inline std::string RelayImageAnswer(const std::string& bytes) {
  nlohmann::json part = {{"inlineData", {{"mimeType", "image/png"}, {"data", httpclient::Base64Encode(bytes)}}}};
  return nlohmann::json{{"candidates", {{{"content", {{"parts", {part}}}}}}}}.dump();
}

// The environment of a standalone server on 127.0.0.1:port in production
// mode, with one seeded account, the relay as its only provider and the
// in-memory object store at "http://127.0.0.1:<port>/storage".
inline std::map<std::string, std::string> StandaloneEnv(int port, const std::string& relay_url,
                                                        const std::string& email, const std::string& password) {
  return {{"SERVER_HOST", "127.0.0.1"},
          {"SERVER_PORT", std::to_string(port)},
          {"APP_ENVIRONMENT", "production"},
          {"JWT_SECRET", "e2e-flow-secret-0123456789abcdefgh"},
          {"TEST_USER_EMAIL", email},
          {"TEST_USER_PASSWORD", password},
          {"LAOZHANG_API_KEY", "relay-key"},
          {"LAOZHANG_BASE_URL", relay_url + "/v1"},
          {"STORAGE_BASE_URL", "http://127.0.0.1:" + std::to_string(port) + "/storage"}};
}

}  // namespace korvane::e2e
