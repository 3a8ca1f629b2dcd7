// Checks tokens and password hashes against independent implementations
// (jose and bcryptjs under node, see test/interop). Skipped when node or the
// npm packages are not installed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/errors.h"
#include "pkg/auth/jwt.h"
#include "pkg/auth/password.h"
#include "test/support/node_script.h"

namespace korvane::auth {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

constexpr std::string_view kSecret = "interop-secret-0123456789abcdef";
const std::filesystem::path kDir = KORVANE_INTEROP_DIR;

// Each test sends all its operations in one node run and matches the answers by position, so
// requests and checks must keep the same order.
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests may take node and both
    // packages for granted.
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    if (!std::filesystem::exists(kDir / "node_modules" / "jose") ||
        !std::filesystem::exists(kDir / "node_modules" / "bcryptjs")) {
      GTEST_SKIP() << "run npm ci in " << kDir.string();
    }
  }

  // Runs a list of operations of interop.mjs; the answers come in order.
  static json Node(const json& request) {
    auto out = testsupport::RunNodeScript(kDir / "interop.mjs", request.dump());
    // ASSERT macros need a void function, so this helper only records failures and goes on;
    // callers check the number of answers before they index into them.
    EXPECT_TRUE(out) << out.error().message();
    // With exceptions off, bad text gives a discarded value instead of a throw. The empty fallback
    // for a failed run ends up discarded too.
    json answer = json::parse(out.value_or(""), nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << "node answered: " << out.value_or("");
    return answer;
  }

  static int64_t Now() { return std::chrono::floor<seconds>(Clock::now()).time_since_epoch().count(); }
};

TEST_F(InteropTest, OurTokensVerifyUnderAnotherImplementation) {
  User user{.id = "usr_1", .email = "a@example.com", .roles = {"user"}};
  std::string token = *GenerateTokenWithSession(kSecret, user, seconds(900), "quellmark", "quellmark", "ses_1");

  // The same token goes out twice, the second time with a wrong secret, to show that the other
  // side really checks the signature.
  json answers = Node(json::array(
      {{{"op", "jwt-verify"}, {"secret", kSecret}, {"token", token}, {"issuer", "quellmark"}, {"audience", "quellmark"}},
       {{"op", "jwt-verify"}, {"secret", "another-secret"}, {"token", token}, {"issuer", "quellmark"},
        {"audience", "quellmark"}}}));
  ASSERT_EQ(answers.size(), 2u);
  const json& ok = answers[0];
  ASSERT_TRUE(ok["ok"]) << ok.dump();
  EXPECT_EQ(ok["header"], (json{{"alg", "HS256"}, {"typ", "JWT"}}));
  EXPECT_EQ(ok["payload"]["uid"], "usr_1");
  EXPECT_EQ(ok["payload"]["sub"], "usr_1");
  EXPECT_EQ(ok["payload"]["sid"], "ses_1");
  // The difference equals the 900 seconds asked for above, whatever the clock says.
  EXPECT_EQ(ok["payload"]["exp"].get<int64_t>() - ok["payload"]["iat"].get<int64_t>(), 900);

  EXPECT_FALSE(answers[1]["ok"]);
}

TEST_F(InteropTest, TheirTokensAreAcceptedOrRefusedByTheRules) {
  // Builds claims that meet the rules; update overwrites those named in changes, so a case states
  // only the claim it breaks.
  auto payload = [](json changes) {
    json p = {{"iss", "quellmark"}, {"sub", "usr_1"}, {"aud", "quellmark"}, {"uid", "usr_1"},
              {"sid", "ses_1"}, {"iat", Now()}, {"nbf", Now() - 5}, {"exp", Now() + 600}};
    p.update(changes);
    return p;
  };
  auto sign = [&](std::string_view secret, std::string_view alg, json changes = json::object()) {
    return json{{"op", "jwt-sign"}, {"secret", secret}, {"alg", alg}, {"payload", payload(changes)}};
  };

  // An empty want means the token must be accepted; otherwise the error must match want under
  // errors::Is.
  struct Case {
    const char* name;
    json request;
    Error want;
  };
  // The order matters: the expired case at index 3 is picked out again below. Times are 600
  // seconds off, far more than the script should need to run.
  const Case cases[] = {
      {"right secret", sign(kSecret, "HS256"), Error()},
      {"HS512", sign(kSecret, "HS512"), Error()},
      {"wrong secret", sign("another-secret", "HS256"), ErrInvalidToken},
      {"expired", sign(kSecret, "HS256", {{"exp", Now() - 600}}), ErrExpiredToken},
      {"not yet valid", sign(kSecret, "HS256", {{"nbf", Now() + 600}}), ErrInvalidToken},
      {"wrong issuer", sign(kSecret, "HS256", {{"iss", "someone-else"}}), ErrInvalidClaims},
      {"alg none", {{"op", "jwt-unsecured"}, {"payload", payload(json::object())}}, ErrInvalidToken},
  };
  json requests = json::array();
  for (const auto& c : cases) requests.push_back(c.request);
  // These requests follow the table, so the answer for asymmetric[i] is at std::size(cases) + i:
  // with 7 cases, RS256 is at 7 and ES512 at 10.
  const char* asymmetric[] = {"RS256", "ES256", "ES384", "ES512"};
  for (const char* alg : asymmetric) {
    requests.push_back({{"op", "jwt-sign-asymmetric"}, {"alg", alg}, {"payload", payload(json::object())}});
  }
  json answers = Node(requests);
  ASSERT_EQ(answers.size(), requests.size());

  // Knows the shared secret but no public key, which the last check of this test depends on.
  JWTValidator validator({.secret = std::string(kSecret), .issuer = "quellmark"});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto got = validator.Validate(Context(), answers[i]["token"].get<std::string>());
    if (!c.want) {
      // Stops the test on a refusal, because the next lines read the user out of the result.
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->id, "usr_1");
      EXPECT_EQ(got->session_id, "ses_1");
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(errors::Is(got.error(), c.want)) << c.name << ": " << got.error().message();
    }
  }
  // Validate refused this same token as expired in the loop above.
  EXPECT_TRUE(validator.ValidateAllowExpired(Context(), answers[3]["token"].get<std::string>()))
      << "refresh accepts the expired one";

  for (size_t i = 0; i < std::size(asymmetric); ++i) {
    const json& answer = answers[std::size(cases) + i];
    auto key = PublicKey::FromPEM(answer["publicKey"].get<std::string>());
    ASSERT_TRUE(key) << asymmetric[i];
    // No secret is set here, so acceptance has to come from the public key.
    JWTValidator with_key({.public_key = *key, .issuer = "quellmark"});
    auto got = with_key.Validate(Context(), answer["token"].get<std::string>());
    EXPECT_TRUE(got) << asymmetric[i] << ": " << (got ? "" : got.error().message());
    // The same token must fail where only the secret is known.
    EXPECT_FALSE(validator.Validate(Context(), answer["token"].get<std::string>())) << asymmetric[i] << " without a key";
  }
}

TEST_F(InteropTest, BcryptHashesAgreeBothWays) {
  // The second password holds two-byte UTF-8 characters, and the third fills the 72 bytes that
  // bcrypt reads. The third has no capital or digit, so the test relies on HashPassword not
  // applying the ErrPasswordWeak rule.
  const std::string passwords[] = {"Correct1horse", "P\xC3\xA4ssw\xC3\xB6rt99", std::string(72, 'x')};
  json requests = json::array();
  for (const auto& password : passwords) {
    // Cost 4 is the lowest bcrypt allows and keeps the test quick.
    auto ours = HashPassword(password, 4);
    ASSERT_TRUE(ours);
    requests.push_back({{"op", "bcrypt-compare"}, {"password", password}, {"hash", *ours}});
    // Replaces the first byte instead of adding one, so the wrong password keeps its length and
    // stays within 72 bytes.
    requests.push_back({{"op", "bcrypt-compare"}, {"password", "!" + password.substr(1)}, {"hash", *ours}});
    requests.push_back({{"op", "bcrypt-hash"}, {"password", password}, {"cost", 4}});
  }
  json answers = Node(requests);
  ASSERT_EQ(answers.size(), requests.size());
  // Each password made three requests: for i = 1, answers 3 and 4 are node's verdicts on our hash
  // with the right and the wrong password, and answer 5 is a hash made by node for us to check.
  for (size_t i = 0; i < std::size(passwords); ++i) {
    EXPECT_TRUE(answers[3 * i]["match"]) << passwords[i];
    EXPECT_FALSE(answers[3 * i + 1]["match"]) << passwords[i];
    std::string theirs = answers[3 * i + 2]["hash"];
    EXPECT_TRUE(CheckPassword(passwords[i], theirs)) << theirs;
    EXPECT_FALSE(CheckPassword("!" + passwords[i].substr(1), theirs));
  }
}

}  // namespace
}  // namespace korvane::auth
