/*
 * Checks SignURL against published test vectors and at the limits of the expiry range. The first
 * test turns each path-style GET or PUT vector into a SignedURLRequest, signs it with the key from
 * the test service account and compares the whole URL. The helpers read the files and translate a
 * vector's fields into a time and an endpoint. Both tests need the testdata folder under the
 * source directory.
 */
#include "pkg/storage/v4_signer.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/storage/credentials.h"

namespace korvane::storage {
namespace {

// The public V4 conformance vectors and the inactive dummy service account
// they were computed with (Apache-2.0, see the LICENSE beside them).
std::filesystem::path VectorDir() {
  return std::filesystem::path(KORVANE_SOURCE_DIR) / "pkg" / "storage" / "testdata" / "gcs-v4";
}

// A file that cannot be opened gives an empty string and no failure at this point.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Time ParseTimestamp(const std::string& text) {
  std::tm tm{};
  // All six fields must be read; a shorter match would leave the remaining ones at zero and sign
  // for another time.
  EXPECT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec),
            6);
  // std::tm counts years from 1900 and months from 0, so 2019-12 is stored as 119 and 11.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, so the result does not depend on the machine's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// A text field of a vector, "" when absent or null.
std::string Text(const nlohmann::json& v, const char* field) {
  auto it = v.find(field);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The endpoint a vector signs for, chosen the way a client library does:
// an explicit host name, else the client's endpoint, else the emulator
// host, else the universe domain, else Google's.
std::string EndpointOf(const nlohmann::json& v) {
  std::string scheme = Text(v, "scheme");
  std::string host;
  for (const char* field : {"hostname", "clientEndpoint", "emulatorHostname"}) {
    host = Text(v, field);
    if (host.empty()) continue;
    if (size_t sep = host.find("://"); sep != std::string::npos) {
      if (scheme.empty()) scheme = host.substr(0, sep);
      host = host.substr(sep + 3);
    }
    // The first non-empty field decides; later ones are not looked at.
    break;
  }
  if (host.empty() && !Text(v, "universeDomain").empty()) host = "storage." + Text(v, "universeDomain");
  if (host.empty()) host = "storage.googleapis.com";
  if (scheme.empty()) scheme = "https";
  return scheme + "://" + host;
}

TEST(V4SignerTest, ReproducesConformanceVectors) {
  std::filesystem::path dir = VectorDir();
  ASSERT_TRUE(std::filesystem::exists(dir / "v4_signatures.json")) << "conformance vectors not found at " << dir;
  Result<Credentials> credentials = CredentialsFromJSON(ReadFile(dir / "service-account.json"), {});
  ASSERT_TRUE(credentials) << credentials.error().message();
  ASSERT_TRUE(credentials->signer);
  nlohmann::json vectors = nlohmann::json::parse(ReadFile(dir / "v4_signatures.json"));

  int checked = 0;
  for (const nlohmann::json& v : vectors["signingV4Tests"]) {
    std::string method = v["method"];
    std::string style = Text(v, "urlStyle");
    // A vector without urlStyle counts as path style, the only style SignURL builds.
    if ((!style.empty() && style != "PATH_STYLE") || (method != "GET" && method != "PUT")) continue;
    SignedURLRequest request{.method = method,
                             .bucket = v["bucket"],
                             .object = Text(v, "object"),
                             .expires = std::chrono::seconds(v["expiration"].get<int64_t>()),
                             .now = ParseTimestamp(v["timestamp"]),
                             .headers = {},
                             .query = {}};
    // Named copies keep the JSON alive through the loops below; items() refers to its object and
    // would dangle if called on the temporary that value() returns.
    const nlohmann::json headers = v.value("headers", nlohmann::json::object());
    const nlohmann::json query = v.value("queryParameters", nlohmann::json::object());
    for (const auto& [name, value] : headers.items()) {
      request.headers.emplace_back(name, value.get<std::string>());
    }
    for (const auto& [name, value] : query.items()) {
      request.query.emplace_back(name, value.get<std::string>());
    }
    Result<std::string> url = SignURL(Context(), *credentials->signer, EndpointOf(v), request);
    ASSERT_TRUE(url) << v["description"] << ": " << url.error().message();
    // A whole-string comparison also covers parameter order and escaping, not just the signature.
    EXPECT_EQ(*url, v["expectedUrl"].get<std::string>()) << v["description"];
    ++checked;
  }
  // The count guards against a pass that compared nothing: a changed vector file or filter shows
  // up here even if every remaining URL matches.
  EXPECT_EQ(checked, 24);
}

TEST(V4SignerTest, RefusesExpiriesOutsideWhatTheStoreAccepts) {
  std::filesystem::path dir = VectorDir();
  ASSERT_TRUE(std::filesystem::exists(dir / "service-account.json")) << "service account not found at " << dir;
  Credentials credentials = *CredentialsFromJSON(ReadFile(dir / "service-account.json"), {});
  // The limit is 604800 s, so the last value, 604801 s, is the first one above it; 0 is the first
  // one below the shortest validity of 1 s.
  for (std::chrono::seconds expires : {std::chrono::seconds(0), std::chrono::seconds(-5), kMaxSignedURLValidity + std::chrono::seconds(1)}) {
    // The epoch as signing time does no harm, because the expiry is refused before the time is
    // used.
    SignedURLRequest request{.method = "GET", .bucket = "b", .object = "o", .expires = expires, .now = {}, .headers = {}, .query = {}};
    EXPECT_FALSE(SignURL(Context(), *credentials.signer, kDefaultStorageEndpoint, request)) << expires.count();
  }
}

}  // namespace
}  // namespace korvane::storage
