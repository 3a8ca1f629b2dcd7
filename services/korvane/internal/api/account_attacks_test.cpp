// Attacks on accounts, tried through HTTP against the real route table the
// way an outsider would: guessing e-mailed codes, flooding an address with
// codes, rotating forwarded client addresses, squatting an address, and
// forging tokens with the signing key. Each case works on addresses of its
// own, so the cases share one server without touching each other's budgets.
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/jwt.h"
#include "pkg/middleware/rate_limit.h"
#include "services/korvane/internal/api/route_table_fixture.h"

namespace korvane::api {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using namespace api::testing;

// Rotating gives each case its own second octet and spreads `n` over the last two, 250 to a block:
// for c = 1 and n = 250 the last three octets are 65, 1 and 1. Within a case, different values of
// `n` below 62,500 give different addresses, so cases use separate ranges of `n` where a
// per-address limiter must not interfere.
class AccountAttacksTest : public RouteTableTest {
 protected:
  // The n-th of many forwarded client addresses of case `c`: a client that
  // rotates its address never hits a per-address limiter.
  static std::string Rotating(int c, int n) { return fmt::format("100.{}.{}.{}", 64 + c, n / 250, n % 250 + 1); }

  static Reply SendOTP(const std::string& email, const std::string& from) {
    return Call("POST", "/auth/otp/send", json{{"email", email}}.dump(), "", from);
  }
  static Reply VerifyOTP(const std::string& email, const std::string& code, const std::string& from) {
    return Call("POST", "/auth/otp/verify", json{{"email", email}, {"code", code}}.dump(), "", from);
  }
  // A six-digit code that is not `code`.
  static std::string WrongCode(const std::string& code, int n = 0) {
    // Pads `n` to six digits and steps to the next number on a match: n = 7 gives 000007, or
    // 000008 when that is the real code. The modulo wraps 999999 round to 000000, so the result
    // keeps six digits.
    std::string wrong = fmt::format("{:06d}", n % 1000000);
    return wrong == code ? fmt::format("{:06d}", (n + 1) % 1000000) : wrong;
  }
  // The route table's own 429: plain text, not an envelope.
  static void ExpectLimited(const Reply& r, const std::string& what) {
    // Comparing the text as well as the status tells the limiter's refusal apart from a 429 built
    // in another way.
    EXPECT_EQ(r.status, 429) << what << ": " << r.text;
    EXPECT_EQ(r.text, middleware::kRateLimitedBody) << what;
  }
  static std::string SessionOf(const std::string& token) {
    // Reads the session id from the token's own claims. The result is dereferenced unchecked, so
    // the token must be valid and signed with kSecret.
    return std::string(auth::JWTValidator({.secret = kSecret}).Validate(Context(), token)->session_id);
  }
};

TEST_F(AccountAttacksTest, AttacksFail) {
  struct Attack {
    const char* name;
    std::function<void(int c)> run;  // c: the case's number, for its own client addresses
  };
  // The lambdas capture nothing, so the fixture members they use, such as sender_, have to be
  // static.
  const Attack attacks[] = {
      {"many sends, then guesses from rotating addresses",
       [](int c) {
         const std::string email = "flooded@example.com";
         int sent = 0;
         // A new client address for each send leaves the budget of the e-mail address as the one
         // that can run out: 5 sends pass and 15 are limited.
         for (int i = 0; i < 20; ++i) {
           Reply r = SendOTP(email, Rotating(c, i));
           if (r.status == 200) {
             ++sent;
           } else {
             ExpectLimited(r, "send " + std::to_string(i));
           }
         }
         EXPECT_EQ(sent, 5) << "five sends per address and purpose";
         // The real code is read so that WrongCode can avoid it and the last step can send it.
         const std::string code = sender_->LastCodeTo(email);
         int refused = 0;
         int limited = 0;
         for (int i = 0; i < 40; ++i) {
           // The offset of 100 keeps these client addresses apart from the ones used for sending
           // (0 to 19).
           Reply r = VerifyOTP(email, WrongCode(code, i), Rotating(c, 100 + i));
           if (r.status == 429) {
             ++limited;
           } else {
             EXPECT_EQ(ErrorMessage(r), "invalid or expired code") << i;
             ++refused;
           }
         }
         // Of 40 wrong guesses the first 10 reach the check and the other 30 stop at the limiter.
         EXPECT_EQ(refused, 10) << "ten failed checks per address";
         EXPECT_EQ(limited, 30);
         // The limiter answers before the code is looked at, so even the right code gets a 429 and
         // not a 200.
         ExpectLimited(VerifyOTP(email, code, Rotating(c, 200)), "the right code past the budget");
       }},
      {"guesses spend the live code: the right code fails after five wrong ones",
       [](int c) {
         const std::string email = "guessed@example.com";
         ASSERT_EQ(SendOTP(email, Rotating(c, 0)).status, 200);
         const std::string code = sender_->LastCodeTo(email);
         // Five failures use up the code itself. They stay under the ten failed checks allowed per
         // address, so the refusal below comes from the spent code and not from the limiter.
         for (int i = 0; i < 5; ++i) EXPECT_EQ(VerifyOTP(email, WrongCode(code, i), Rotating(c, 1 + i)).status, 401);
         // The sixth check, with the right digits, gets the same message as a wrong guess.
         Reply right = VerifyOTP(email, code, Rotating(c, 10));
         EXPECT_EQ(right.status, 401);
         EXPECT_EQ(ErrorMessage(right), "invalid or expired code");
         // A new code works.
         ASSERT_EQ(SendOTP(email, Rotating(c, 11)).status, 200);
         // This is the seventh check for the address, still within its budget, so a fresh code can
         // succeed.
         EXPECT_EQ(VerifyOTP(email, sender_->LastCodeTo(email), Rotating(c, 12)).status, 200);
       }},
      {"an older code after a newer send",
       [](int c) {
         const std::string email = "older@example.com";
         ASSERT_EQ(SendOTP(email, Rotating(c, 0)).status, 200);
         const std::string older = sender_->LastCodeTo(email);
         // Starting equal to `older` makes the loop run at least once. It sends at most three more
         // codes, four in all, which stays within the five sends allowed.
         std::string newer = older;
         for (int i = 1; newer == older && i < 4; ++i) {  // one in a million sends the same digits twice
           ASSERT_EQ(SendOTP(email, Rotating(c, i)).status, 200);
           newer = sender_->LastCodeTo(email);
         }
         // The older code is tried first: its failure must not spoil the newer one, which is
         // accepted right after.
         EXPECT_EQ(ErrorMessage(VerifyOTP(email, older, Rotating(c, 10))), "invalid or expired code");
         EXPECT_EQ(VerifyOTP(email, newer, Rotating(c, 11)).status, 200);

         // Magic links follow the same rule: the second request makes the token of the first
         // useless.
         Reply first_link = Call("POST", "/auth/magic-link", json{{"email", email}}.dump(), "", Rotating(c, 12));
         ASSERT_EQ(first_link.status, 200);
         const std::string older_link = sender_->LastCodeTo(email);
         ASSERT_EQ(Call("POST", "/auth/magic-link", json{{"email", email}}.dump(), "", Rotating(c, 13)).status, 200);
         EXPECT_EQ(Call("POST", "/auth/magic-link/verify", json{{"email", email}, {"token", older_link}}.dump(), "",
                        Rotating(c, 14)).status,
                   401);
       }},
      {"rotating forwarded addresses does not escape the budgets, for known and unknown addresses alike",
       [](int c) {
         // One address has an account and the other has none; both then go through identical
         // requests.
         Register("known@example.com", Rotating(c, 0));
         std::vector<int> statuses[2];
         const std::string emails[2] = {"known@example.com", "unknown@example.com"};
         for (int e = 0; e < 2; ++e) {
           for (int i = 0; i < 6; ++i) {
             // The second address starts 20 further on (30 to 35 after 10 to 15), so no client
             // address is used twice for sending.
             Reply r = Call("POST", "/auth/magic-link", json{{"email", emails[e]}}.dump(), "", Rotating(c, 10 + 20 * e + i));
             statuses[e].push_back(r.status);
           }
           for (int i = 0; i < 11; ++i) {
             // Zero-padded counters of 32 hexadecimal digits have the form of a token without
             // being the one sent; they use up the budget of failed checks.
             Reply r = Call("POST", "/auth/magic-link/verify",
                            json{{"email", emails[e]}, {"token", fmt::format("{:032x}", i)}}.dump(), "",
                            Rotating(c, 100 + 20 * e + i));
             statuses[e].push_back(r.status);
           }
         }
         // Six sends, then eleven checks: five sends pass and the sixth is limited, then ten
         // checks fail and the eleventh is limited.
         EXPECT_EQ(statuses[0], (std::vector<int>{200, 200, 200, 200, 200, 429, 401, 401, 401, 401, 401, 401, 401, 401,
                                                  401, 401, 429}));
         // The whole sequence must match, since a single differing status would reveal which
         // address has an account.
         EXPECT_EQ(statuses[1], statuses[0]) << "the budgets tell no account apart";
       }},
      {"the address verification routes are limited per caller and per client address",
       [](int c) {
         const std::string token = Register("verifier@example.com", Rotating(c, 0));
         // Checks with a malformed body never reach the service, so only the
         // limiters count them: 20 a minute for the caller, whatever address.
         for (int i = 0; i < 20; ++i) {
           EXPECT_EQ(Call("POST", "/auth/verify-email", R"({"code":"1"})", token, Rotating(c, 1 + i)).status, 400) << i;
         }
         // Same token from a client address not used before, so it is the caller's own count that
         // is full.
         ExpectLimited(Call("POST", "/auth/verify-email", R"({"code":"1"})", token, Rotating(c, 30)),
                       "the caller's 21st check");
         // And 20 a minute for a client address, whichever caller.
         const std::string shared = Rotating(c, 40);
         // Registered before the loop but not used for a check until the end, so this caller's own
         // budget is still whole.
         const std::string other = Register("verifier2@example.com", Rotating(c, 41));
         for (int i = 0; i < 20; ++i) {
           // Each check comes from a new account, which leaves a caller count of one and lets just
           // the shared address fill up.
           std::string who = Register(fmt::format("v{}@example.com", i), Rotating(c, 50 + i));
           EXPECT_EQ(Call("POST", "/auth/verify-email", R"({"code":"1"})", who, shared).status, 400) << i;
         }
         ExpectLimited(Call("POST", "/auth/verify-email", R"({"code":"1"})", other, shared), "the address's 21st check");
         // Sends: the code-sending limiter of the address is shared with the
         // other code routes.
         const std::string sender_address = Rotating(c, 80);
         // Five different e-mail addresses, so no budget per address is near its end while the
         // client address uses up its own.
         for (int i = 0; i < 5; ++i) {
           EXPECT_EQ(Call("POST", "/auth/otp/send", json{{"email", fmt::format("s{}@example.com", i)}}.dump(), "",
                          sender_address).status,
                     200);
         }
         // The sixth send goes to another route and is still limited, which shows that the two
         // routes share one count.
         ExpectLimited(Call("POST", "/auth/verify-email/send", "", other, sender_address), "the address's 6th send");
       }},
      {"an address registered by someone else is taken back by its owner",
       [](int c) {
         const std::string email = "squatted@example.com";
         // Registering and logging in open two separate sessions, and both must be gone after the
         // owner signs in.
         const std::string squatter = Register(email, Rotating(c, 0));
         const std::string squatter_again = Login(email, Rotating(c, 1));
         ASSERT_EQ(SendOTP(email, Rotating(c, 2)).status, 200);
         // Reading the code proves control of the mailbox, which registering with a password did
         // not.
         Reply owner = VerifyOTP(email, sender_->LastCodeTo(email), Rotating(c, 3));
         ASSERT_EQ(owner.status, 200) << owner.text;
         EXPECT_EQ(owner.body["data"]["user"]["emailVerified"], true);
         // Refresh is tried as well as a plain read: a revoked session must not be able to renew
         // itself.
         for (const std::string& token : {squatter, squatter_again}) {
           EXPECT_EQ(ErrorMessage(Call("GET", "/auth/me", "", token)), "session has been revoked");
           EXPECT_EQ(ErrorMessage(Call("POST", "/auth/refresh", "", token)), "session has been revoked");
         }
         Reply password = Call("POST", "/auth/login", json{{"email", email}, {"password", kPassword}}.dump(), "",
                               Rotating(c, 4));
         EXPECT_EQ(ErrorMessage(password), "invalid email or password") << "the squatter's password is gone";
         // The owner's own new session has to survive the clean-up that ended the earlier ones.
         const std::string owner_token = owner.body["data"]["token"];
         EXPECT_EQ(Call("GET", "/auth/me", "", owner_token).status, 200);
       }},
      {"a password change signs out every other session",
       [](int c) {
         const std::string email = "changer@example.com";
         const std::string mine = Register(email, Rotating(c, 0));
         // A second sign-in with the same password stands for someone else who knows it.
         const std::string stolen = Login(email, Rotating(c, 1));
         ASSERT_EQ(Call("POST", "/auth/change-password",
                        json{{"currentPassword", kPassword}, {"newPassword", "N3wPassword"}}.dump(), mine, Rotating(c, 2))
                       .status,
                   204);
         // The session that made the change stays signed in; the other one is revoked for reading
         // and for refreshing.
         EXPECT_EQ(Call("GET", "/auth/me", "", mine).status, 200);
         EXPECT_EQ(ErrorMessage(Call("GET", "/auth/me", "", stolen)), "session has been revoked");
         EXPECT_EQ(ErrorMessage(Call("POST", "/auth/refresh", "", stolen)), "session has been revoked");
       }},
      {"a token naming another user's session",
       [](int c) {
         const std::string mallory = Register("mallory@example.com", Rotating(c, 0));
         const std::string alice = Register("alice@example.com", Rotating(c, 1));
         // Starts from Mallory's real claims, so the forged token differs from a good one in the
         // session it names.
         auth::User claims = *auth::JWTValidator({.secret = kSecret}).Validate(Context(), mallory);
         // Signed with the real key and valid for 900 seconds, the token passes the signature and
         // expiry checks; what must stop it is that Alice's session does not belong to Mallory.
         const std::string forged = *auth::GenerateTokenWithSession(kSecret, claims, seconds(900), "quellmark",
                                                                    "quellmark", SessionOf(alice));
         EXPECT_EQ(ErrorMessage(Call("GET", "/auth/me", "", forged)), "session has been revoked");
         EXPECT_EQ(ErrorMessage(Call("POST", "/auth/refresh", "", forged)), "session has been revoked");
         // The refused attempts must not have harmed Alice's session.
         EXPECT_EQ(Call("GET", "/auth/me", "", alice).status, 200);
       }},
      {"a token without an expiry",
       [](int c) {
         const std::string token = Register("forever@example.com", Rotating(c, 0));
         auth::User user = *auth::JWTValidator({.secret = kSecret}).Validate(Context(), token);
         // The claims name no expiry and are otherwise filled from a real user and a live session.
         auth::JWTClaims claims{.issuer = "quellmark", .subject = user.id, .audience = {"quellmark"},
                                .user_id = user.id, .session_id = SessionOf(token)};
         const std::string forever = *auth::SignHS256(kSecret, claims);
         // The message differs from the one for a revoked session: the token itself is rejected,
         // although its session is live.
         EXPECT_EQ(ErrorMessage(Call("GET", "/auth/me", "", forever)), "invalid credentials");
         EXPECT_EQ(ErrorMessage(Call("POST", "/auth/refresh", "", forever)), "invalid credentials");
       }},
  };
  int c = 0;
  for (const auto& attack : attacks) {
    // Names the running case in failure messages. An ASSERT that fails inside a case returns from
    // that lambda alone, so the later cases still run.
    SCOPED_TRACE(attack.name);
    // Counting starts at 1, so the nine cases use the second octets 65 to 73.
    attack.run(++c);
  }
}

TEST_F(AccountAttacksTest, NormalFlowsSignInWithOneCodeOneLinkAndOneReset) {
  const std::string email = "normal@example.com";
  // Each step below uses a client address of its own, shared by its send and its check, as an
  // ordinary user would.
  Register(email, "203.0.113.90");

  ASSERT_EQ(SendOTP(email, "203.0.113.91").status, 200);
  EXPECT_EQ(VerifyOTP(email, sender_->LastCodeTo(email), "203.0.113.91").status, 200);

  ASSERT_EQ(Call("POST", "/auth/magic-link", json{{"email", email}}.dump(), "", "203.0.113.92").status, 200);
  Reply link = Call("POST", "/auth/magic-link/verify", json{{"email", email}, {"token", sender_->LastCodeTo(email)}}.dump(),
                    "", "203.0.113.92");
  ASSERT_EQ(link.status, 200) << link.text;
  // Kept so that the reset below can be shown to end a session that was opened before it.
  const std::string link_token = link.body["data"]["token"];

  ASSERT_EQ(Call("POST", "/auth/forgot-password", json{{"email", email}}.dump(), "", "203.0.113.93").status, 200);
  // The reset token arrives by mail like the codes, and the new password is sent along with it in
  // one request.
  Reply reset = Call("POST", "/auth/reset-password",
                     json{{"email", email}, {"token", sender_->LastCodeTo(email)}, {"newPassword", "R3setPassword"}}.dump(),
                     "", "203.0.113.93");
  EXPECT_EQ(reset.status, 200) << reset.text;
  EXPECT_EQ(Call("GET", "/auth/me", "", link_token).status, 401) << "a reset signs every session out";
  // Signing in with the new password shows that the reset stored it and did not merely close the
  // old sessions.
  EXPECT_FALSE(Login(email, "203.0.113.94", "R3setPassword").empty());
}

}  // namespace
}  // namespace korvane::api
