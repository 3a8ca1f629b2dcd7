/*
 * Exercises AuthService over in-memory adapters: registration, sign-in by password, code and link,
 * password resets, sessions, attempt budgets, notices and caching. A fixture builds the service on
 * stores that the tests also read and change directly, so an outcome can be checked in the
 * returned value and in the stored record. Time comes from one field that tests move by hand,
 * which makes expiry and budget windows exact. Codes are read back from a recording sender that
 * plays the mailbox. Calls that return a bare Error are true on failure, while those that return a
 * result are true on success.
 */
#include "services/korvane/internal/service/auth_service.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/base64url.h"
#include "pkg/auth/errors.h"
#include "pkg/auth/jwt.h"
#include "pkg/logging/sinks.h"
#include "services/korvane/internal/adapter/memory/attempt_budget.h"
#include "services/korvane/internal/adapter/memory/auth_code_repository.h"
#include "services/korvane/internal/adapter/memory/credential_store.h"
#include "services/korvane/internal/adapter/memory/session_repository.h"
#include "services/korvane/internal/adapter/memory/user_repository.h"
#include "services/korvane/internal/domain/errors.h"
#include "services/korvane/internal/port/testing/recording_email_sender.h"
#include "services/korvane/internal/port/testing/recording_session_announcer.h"

namespace korvane::service {
namespace {

using namespace domain;
using std::chrono::seconds;

// Shared by the service that signs tokens and by Claims, which verifies them; if the two used
// different keys, Claims would fail and with it Sid and Live.
constexpr std::string_view kSecret = "service-test-secret-0123456789abcdef";
constexpr std::string_view kPassword = "Str0ngPassword";
const Context ctx;

// Logs at Debug into the given sink, so tests that search the text also see the lowest-priority
// messages they ask about.
logging::Logger CapturingLogger(std::shared_ptr<logging::Sink> sink) {
  logging::Config config;
  config.level = logging::Level::Debug;
  config.output = std::move(sink);
  return logging::New(config);
}

using port::testing::RecordingEmailSender;

// Holds shared pointers to the same adapters the service uses. A test can therefore plant a state
// the service offers no call for, such as a suspended account, or read a record the service does
// not return.
class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(true); }

  // Replaces the service together with its stores, sender and log, so users, sessions, codes and
  // spent budgets from before the call are gone. The clock, the announcer and the cache are fields
  // outside it and carry over. SetUp has already run it once; a test calls it again to change the
  // registration switch or to bring in a cache.
  void Build(bool registration_enabled) {
    // Captures the fixture, not a time: the adapters and the service read now_ on each call, so
    // one addition to now_ ages sessions, codes and budgets together.
    Clock clk = [this] { return now_; };
    // Cost 4 is the lowest bcrypt accepts. It keeps hashing quick, as nearly every test registers
    // or signs in several times.
    users_ = *adapter::memory::NewUserRepository({}, {.bcrypt_cost = 4, .clock = clk});
    sessions_ = std::make_shared<adapter::memory::SessionRepository>(clk);
    codes_ = std::make_shared<adapter::memory::AuthCodeRepository>(clk);
    budgets_ = std::make_shared<adapter::memory::AttemptBudget>(clk);
    sender_ = std::make_shared<RecordingEmailSender>();
    logs_ = std::make_shared<logging::MemorySink>();
    // The credential store is built on the same users_ and sessions_ the service gets. A password
    // change that also revokes sessions must show up in both, or the checks made through these
    // fields would look at different data.
    service_ = std::make_unique<AuthService>(users_, sessions_,
                                             std::make_shared<adapter::memory::CredentialStore>(users_, sessions_),
                                             codes_, budgets_, sender_, registration_enabled,
                                             kSecret, CapturingLogger(logs_),
                                             AuthServiceOptions{.bcrypt_cost = 4,
                                                                .clock = clk,
                                                                .announcer = announcer_,
                                                                .cache = cache_});
  }

  // Registers with the shared password and an empty name. It uses EXPECT because ASSERT needs a
  // function returning void; the error text is evaluated only when the check fails.
  LoginOutput MustRegister(const std::string& email, const char* agent = "") {
    auto out = service_->Register(ctx, email, kPassword, "", "203.0.113.1", agent);
    EXPECT_TRUE(out) << out.error().message();
    return *out;
  }

  // Verifies signature, issuer and audience the way a consumer of the token would, at the
  // fixture's time and not the wall clock. It does not consult the session store, so a token still
  // yields its claims after its session was revoked. On failure the test is marked failed and a
  // default user comes back.
  auth::User Claims(const std::string& token) {
    auto user = auth::JWTValidator({.secret = std::string(kSecret), .issuer = "quellmark", .audience = "quellmark"})
                    .ValidateAt(token, now_, false);
    EXPECT_TRUE(user) << user.error().message();
    return user.value_or(auth::User{});
  }

  // Session ids reach the tests only through the token, as LoginOutput is not asked for one. Tests
  // that move the clock past the token's lifetime take the id first.
  SessionID Sid(const LoginOutput& out) { return SessionID(std::string(Claims(out.token).session_id)); }

  // Whether the session check lets the sign-in's token through.
  bool Live(const LoginOutput& out) { return service_->CheckSession(ctx, out.user.id, Sid(out))->has_value(); }

  // Read once per test and then frozen, so times stamped by separate calls are equal until the
  // test moves it. Exact comparisons such as last_login_at against now_ rely on this.
  Time now_ = SystemNow();
  std::shared_ptr<adapter::memory::UserRepository> users_;
  std::shared_ptr<adapter::memory::SessionRepository> sessions_;
  std::shared_ptr<adapter::memory::AuthCodeRepository> codes_;
  std::shared_ptr<adapter::memory::AttemptBudget> budgets_;
  std::shared_ptr<RecordingEmailSender> sender_;
  std::shared_ptr<logging::MemorySink> logs_;
  // Made with the fixture and not in Build, so the pointer a test reads from stays the one the
  // service was given, even after a rebuild.
  std::shared_ptr<port::testing::RecordingSessionAnnouncer> announcer_ =
      std::make_shared<port::testing::RecordingSessionAnnouncer>();
  std::shared_ptr<SessionCache> cache_;  // none unless a test sets one before Build
  std::unique_ptr<AuthService> service_;
};

TEST_F(AuthServiceTest, RegisterCreatesUserSessionAndToken) {
  // The blanks and the tab around the name must be trimmed before it is stored, while the space
  // inside it stays.
  auto out = service_->Register(ctx, "ann@example.com", kPassword, "  Ann Lee \t", "203.0.113.1",
                                "Mozilla/5.0 (Windows NT 10.0) Firefox/121.0");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->user.id.String().starts_with("usr_"));
  // The prefix usr_ takes 4 characters, which leaves 32 for the rest of the id.
  EXPECT_EQ(out->user.id.String().size(), 36u);
  EXPECT_EQ(out->user.name, "Ann Lee");
  EXPECT_FALSE(out->user.email_verified);
  EXPECT_EQ(out->user.roles, std::vector<std::string>{"user"});

  // The token: 900 seconds, both issuer and audience, naming a 30-day session.
  std::string payload = out->token.substr(out->token.find('.') + 1);
  // A JWT is three parts joined by dots. The first part is already cut off here, so cutting at the
  // next dot leaves the payload, which is base64url and not plain base64. Reading the raw JSON
  // shows exp and iat as they were issued, without going through the validator.
  payload = *auth::Base64URLDecode(payload.substr(0, payload.find('.')));
  auto claims = nlohmann::json::parse(payload);
  EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 900);
  EXPECT_EQ(claims["iss"], "quellmark");
  EXPECT_EQ(claims["aud"], nlohmann::json::array({"quellmark"}));
  EXPECT_EQ(claims["uid"], out->user.id.String());
  // Follows the id in the token to the stored record, which proves that the token names a session
  // that exists.
  auto session = sessions_->Get(ctx, Sid(*out));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->expires_at - session->created_at, seconds(30 * 24 * 3600));
  EXPECT_EQ(session->ip_address, "203.0.113.1");
  EXPECT_EQ(session->device_label, "Firefox on Windows");

  EXPECT_TRUE(service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", ""));
  EXPECT_EQ(service_->Register(ctx, "ann@example.com", kPassword, "", "", "").error(), ErrDuplicateEmail);
}

TEST_F(AuthServiceTest, RegisterRefusesBadInputInOrder) {
  struct Case {
    const char* name;
    std::string email, password, display_name;
    Error want;
  };
  // The suffix @example.com is 12 bytes, so 243 + 12 = 255.
  std::string long_email = std::string(243, 'a') + "@example.com";  // 255 bytes
  // A default Error in the last column means the input must be accepted. The two long names have a
  // blank on both sides: 101 letters are refused, yet 100 letters pass although the raw string is
  // 102 bytes, so the limit applies after trimming. The accepted row uses its own address to stay
  // clear of the others.
  const Case cases[] = {
      {"weak password", "a@example.com", "password1", "", ErrWeakPassword},
      {"short password", "a@example.com", "Sh0rt", "", auth::ErrPasswordTooShort},
      {"name of 101 bytes", "a@example.com", std::string(kPassword), " " + std::string(101, 'n') + " ", ErrNameTooLong},
      {"address of 255 bytes", long_email, std::string(kPassword), "", ErrEmailTooLong},
      {"name of 100 bytes", "b@example.com", std::string(kPassword), " " + std::string(100, 'n') + " ", Error()},
  };
  for (const auto& c : cases) {
    auto got = service_->Register(ctx, c.email, c.password, c.display_name, "", "");
    if (!c.want) {
      EXPECT_TRUE(got) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      // Matches through errors::Is because password errors arrive wrapped: the outer error says
      // the password is unfit and the inner one says why. A plain comparison would miss the inner
      // cause.
      EXPECT_TRUE(errors::Is(got.error(), c.want)) << c.name << ": " << got.error().message();
    }
  }
  auto weak = service_->Register(ctx, "a@example.com", "password1", "", "", "");
  EXPECT_EQ(weak.error().message(), "password does not meet requirements: " + auth::ErrPasswordWeak.message());

  // The password is weak too, so getting ErrRegistrationDisabled shows that the registration
  // switch is looked at before the input.
  Build(false);
  EXPECT_EQ(service_->Register(ctx, "a@example.com", "weak", "", "", "").error(), ErrRegistrationDisabled);
}

TEST_F(AuthServiceTest, PasswordSignInDisclosesNothingAboutTheAccount) {
  MustRegister("ann@example.com");
  // Signing in by code creates an account that has no password, which the loop below needs for its
  // third pair.
  ASSERT_FALSE(service_->SendOTP(ctx, "otp@example.com", ""));
  ASSERT_TRUE(service_->VerifyOTP(ctx, "otp@example.com", sender_->LastCode(), "", ""));

  // Unknown address, wrong password, account without a password: one answer.
  for (auto [email, password] : {std::pair{"nobody@example.com", kPassword}, std::pair{"ann@example.com", std::string_view("Wr0ngPassword")},
                                 std::pair{"otp@example.com", kPassword}, std::pair{"Ann@example.com", kPassword}}) {
    // The fourth pair differs from the registered address only in the case of one letter and is
    // refused like the rest. Password sign-in thus takes the address as written, whereas the
    // attempt budgets ignore letter case.
    auto got = service_->LoginWithPassword(ctx, email, password, "", "");
    ASSERT_FALSE(got) << email;
    EXPECT_EQ(got.error(), ErrInvalidCredentials) << email;
  }

  auto ok = service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", "");
  ASSERT_TRUE(ok);
  // Read from the store, since the returned user alone would not prove that the sign-in time was
  // saved.
  EXPECT_EQ(users_->Get(ctx, ok->user.id)->last_login_at, now_);

  // A suspended account is told so, before the password is looked at.
  User ann = ok->user;
  ann.status = kUserSuspended;
  // The service is bypassed here: the status is changed in a copy of the user and written straight
  // to the repository.
  ASSERT_FALSE(users_->Update(ctx, ann));
  EXPECT_EQ(service_->LoginWithPassword(ctx, "ann@example.com", "Wr0ngPassword", "", "").error(), ErrUserSuspended);
}

TEST_F(AuthServiceTest, OTPSignInCreatesVerifiedAccountAndCodesAreSingleUse) {
  ASSERT_FALSE(service_->SendOTP(ctx, "new.person@example.com", "198.51.100.7"));
  ASSERT_EQ(sender_->Sent().size(), 1u);
  std::string code = sender_->LastCode();
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(sender_->Sent()[0].purpose, "login_otp");
  auto stored = codes_->FindLive(ctx, "new.person@example.com", kPurposeLoginOTP);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->code, code);
  EXPECT_FALSE(stored->user_id) << "no account yet";
  EXPECT_EQ(stored->ip_address, "198.51.100.7");
  EXPECT_EQ(stored->expires_at - stored->created_at, seconds(600));

  // Codes are random, so a fixed wrong guess could by chance be right. If the code is 000000 the
  // guess becomes 000001; for any other code 000000 is wrong.
  std::string wrong = code == "000000" ? "000001" : "000000";
  EXPECT_EQ(service_->VerifyOTP(ctx, "new.person@example.com", wrong, "", "").error(), ErrInvalidAuthCode);
  // The same code works after one wrong guess, so a miss does not spend it, while the repeat
  // further down shows that a success does.
  auto out = service_->VerifyOTP(ctx, "new.person@example.com", code, "", "");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->user.email_verified);
  // With no name given, the new account takes the part of the address before the @.
  EXPECT_EQ(out->user.name, "new.person");
  EXPECT_EQ(out->user.roles, std::vector<std::string>{"user"});
  EXPECT_EQ(service_->VerifyOTP(ctx, "new.person@example.com", code, "", "").error(), ErrInvalidAuthCode);

  // Sending again reuses the account; an expired code is refused.
  ASSERT_FALSE(service_->SendOTP(ctx, "new.person@example.com", ""));
  // Moves the clock by exactly the 600 seconds a code lives. The refusal shows that the end is
  // exclusive: at the very second of expiry the code is already dead.
  now_ += seconds(600);
  EXPECT_EQ(service_->VerifyOTP(ctx, "new.person@example.com", sender_->LastCode(), "", "").error(),
            ErrInvalidAuthCode);
}

TEST_F(AuthServiceTest, OTPForUnknownAddressWithRegistrationClosed) {
  Build(false);
  // The caller gets success although nothing is sent, so the reply does not reveal that the
  // address is unknown. The log line is the only trace.
  ASSERT_FALSE(service_->SendOTP(ctx, "nobody@example.com", ""));
  EXPECT_TRUE(sender_->Sent().empty());
  EXPECT_NE(logs_->Text().find("OTP requested for unknown email (registration disabled)"), std::string::npos);

  // A code issued while registration was open cannot create an account now.
  Build(true);
  // Keeps the code repository that holds the issued code, because the second service must find
  // that code to reach the registration check.
  auto codes = codes_;
  ASSERT_FALSE(service_->SendOTP(ctx, "nobody@example.com", ""));
  std::string code = sender_->LastCode();
  auto users = users_;
  // Builds a second service by hand over the same stores with registration off. Build(false) would
  // not do, as it starts with an empty code store and the code would fail as invalid before the
  // switch mattered.
  service_ = std::make_unique<AuthService>(users_, sessions_,
                                           std::make_shared<adapter::memory::CredentialStore>(users_, sessions_), codes,
                                           budgets_, sender_, false, kSecret,
                                           logging::Logger(),
                                           AuthServiceOptions{.bcrypt_cost = 4, .clock = [this] { return now_; }});
  EXPECT_EQ(service_->VerifyOTP(ctx, "nobody@example.com", code, "", "").error(), ErrRegistrationDisabled);
  // The error alone would not rule out an account created before the refusal, so the repository is
  // asked as well.
  EXPECT_FALSE(*users->ExistsByEmail(ctx, "nobody@example.com"));
}

// Finding a code and spending it must act as one step. If two threads could both find it live
// before either spent it, one code would open two sessions. Twenty rounds of four threads give
// that race repeated chances to show.
TEST_F(AuthServiceTest, ConcurrentVerificationsOfOneCodeSignInOnce) {
  MustRegister("ann@example.com");
  for (int round = 0; round < 20; ++round) {
    // The three losing threads may each count as a failed check, and every round sends a code, so
    // without this the address would run out of budget. The clock is written only while no thread
    // is running, since they read it without a lock.
    now_ += kAddressBudgetWindow;  // a fresh budget for every round
    ASSERT_FALSE(service_->SendOTP(ctx, "ann@example.com", ""));
    std::string code = sender_->LastCode();
    std::atomic<int> signed_in{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        if (service_->VerifyOTP(ctx, "ann@example.com", code, "", "")) signed_in.fetch_add(1);
      });
    }
    // The threads hold references to code and signed_in, which end with the round, so they must
    // finish before the count is read and the round is left.
    for (auto& t : threads) t.join();
    EXPECT_EQ(signed_in.load(), 1) << "round " << round;
  }
}

TEST_F(AuthServiceTest, MagicLinkSignsInButNeverCreatesAnAccount) {
  MustRegister("ann@example.com");
  ASSERT_FALSE(service_->SendMagicLink(ctx, "ann@example.com", ""));
  std::string token = sender_->LastCode();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(sender_->Sent().back().purpose, "magic_link");
  auto out = service_->VerifyMagicLink(ctx, "ann@example.com", token, "", "");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->user.email, "ann@example.com");
  // Spent by the first use, like a one-time code.
  EXPECT_EQ(service_->VerifyMagicLink(ctx, "ann@example.com", token, "", "").error(), ErrInvalidAuthCode);

  ASSERT_FALSE(service_->SendMagicLink(ctx, "nobody@example.com", ""));
  EXPECT_EQ(sender_->Sent().size(), 2u) << "unknown addresses get a link too";
  // The link itself is right, so the answer is ErrUserNotFound and not ErrInvalidAuthCode: a magic
  // link never falls back to creating an account, as a one-time code does.
  EXPECT_EQ(service_->VerifyMagicLink(ctx, "nobody@example.com", sender_->LastCode(), "", "").error(),
            ErrUserNotFound);
}

TEST_F(AuthServiceTest, ResetPasswordSpendsTokenAndRevokesEverySession) {
  auto first = MustRegister("ann@example.com");
  auto second = *service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", "");

  // Success without a mail. Unlike a magic link, a reset for an unknown address sends nothing, but
  // the caller cannot tell from the result.
  ASSERT_FALSE(service_->ForgotPassword(ctx, "nobody@example.com", ""));
  EXPECT_TRUE(sender_->Sent().empty());
  ASSERT_FALSE(service_->ForgotPassword(ctx, "ann@example.com", ""));
  std::string token = sender_->LastCode();

  // The new password is checked before the token is spent: the same token still works below, so a
  // user who picks a weak password need not ask for another mail. The error matches both the
  // general reason and the exact one.
  auto weak = service_->ResetPassword(ctx, "ann@example.com", token, "weakpassword");
  EXPECT_TRUE(errors::Is(weak, ErrWeakPassword));
  EXPECT_TRUE(errors::Is(weak, auth::ErrPasswordWeak));
  // The token is bound to the address it was sent to; paired with another address it is just an
  // invalid code.
  EXPECT_EQ(service_->ResetPassword(ctx, "other@example.com", token, "N3wPassword"), ErrInvalidAuthCode);

  ASSERT_FALSE(service_->ResetPassword(ctx, "ann@example.com", token, "N3wPassword"));
  EXPECT_EQ(service_->ResetPassword(ctx, "ann@example.com", token, "An0therPassword"), ErrInvalidAuthCode);
  // Both the session from registration and the one from signing in must end, since a reset names
  // no session to keep.
  EXPECT_FALSE(Live(first));
  EXPECT_FALSE(Live(second));
  EXPECT_EQ(service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", "").error(), ErrInvalidCredentials);
  EXPECT_TRUE(service_->LoginWithPassword(ctx, "ann@example.com", "N3wPassword", "", ""));
}

TEST_F(AuthServiceTest, RefreshKeepsTheSessionWhileItIsActive) {
  auto out = MustRegister("ann@example.com");
  SessionID sid = Sid(out);

  // An hour is four times the 900 seconds of a token but far below the session's 30 days. The
  // refresh must depend on the session alone.
  now_ += seconds(3600);  // the token has long expired; the session has not
  auto refreshed = service_->RefreshToken(ctx, sid, out.user.id);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(Sid(*refreshed), sid);
  EXPECT_EQ(sessions_->Get(ctx, sid)->last_active_at, now_);
  // The user's creation time can stand in for the session's because both were stamped in one
  // Register call with the clock standing still.
  EXPECT_EQ(sessions_->Get(ctx, sid)->expires_at, out.user.created_at + kSessionLifetime) << "not extended";

  // An id that was never issued gives ErrSessionNotFound, while one that was signed out gives
  // ErrSessionRevoked: sign-out keeps the record and marks it.
  EXPECT_EQ(service_->RefreshToken(ctx, SessionID("ses_unknown"), out.user.id).error(), ErrSessionNotFound);
  ASSERT_FALSE(service_->Logout(ctx, sid));
  EXPECT_EQ(service_->RefreshToken(ctx, sid, out.user.id).error(), ErrSessionRevoked);

  SessionID other = Sid(*service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", ""));
  // Exactly the full lifetime already counts as expired, and an expired session is reported with
  // the same error as a revoked one.
  now_ += kSessionLifetime;
  EXPECT_EQ(service_->RefreshToken(ctx, other, out.user.id).error(), ErrSessionRevoked) << "expired session";
}

TEST_F(AuthServiceTest, SessionsAreRevokedOnlyByTheirOwner) {
  auto ann = MustRegister("ann@example.com");
  auto ann2 = *service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", "");
  auto bob = MustRegister("bob@example.com");

  // Another user's session gets the same answer as a missing one, so the caller cannot learn that
  // the id exists. Live(bob) then confirms that the refusal left the session alone.
  EXPECT_EQ(service_->RevokeSession(ctx, ann.user.id, Sid(bob)), ErrSessionNotFound);
  EXPECT_TRUE(Live(bob));
  // A session is live only for its own user.
  EXPECT_FALSE(*service_->CheckSession(ctx, ann.user.id, Sid(bob)));
  EXPECT_EQ(service_->RefreshToken(ctx, Sid(bob), ann.user.id).error(), ErrSessionRevoked);
  EXPECT_EQ(service_->RevokeSession(ctx, ann.user.id, SessionID("ses_missing")), ErrSessionNotFound);

  EXPECT_EQ(service_->ListSessions(ctx, ann.user.id)->size(), 2u);
  // The session passed in is the one to keep, so ann's first session survives and her second one
  // ends.
  ASSERT_FALSE(service_->LogoutAll(ctx, ann.user.id, Sid(ann)));
  EXPECT_TRUE(Live(ann));
  EXPECT_FALSE(Live(ann2));
  ASSERT_FALSE(service_->RevokeSession(ctx, ann.user.id, Sid(ann)));
  EXPECT_FALSE(Live(ann));
  EXPECT_FALSE(*service_->CheckSession(ctx, ann.user.id, SessionID("ses_missing")));
  EXPECT_FALSE(service_->Logout(ctx, SessionID())) << "nothing to do without a session";
}

TEST_F(AuthServiceTest, UpdateProfileChecksNameAndAvatar) {
  UserID id = MustRegister("ann@example.com").user.id;
  struct Case {
    const char* name;
    const char* avatar;
    Error want;
  };
  // The last row must stay last and be accepted: its avatar is what the check after the rename
  // expects to find. It also shows that the scheme is matched without regard to case and that the
  // address is stored as typed.
  const Case cases[] = {
      {"", "ftp://example.com/a.png", ErrInvalidAvatarURL},
      {"", "javascript:alert(1)", ErrInvalidAvatarURL},
      {"", "example.com/a.png", ErrInvalidAvatarURL},
      {"", "http://exa mple.com/%zz", ErrInvalidAvatarURL},
      {"", "HTTPS://example.com/a.png", Error()},
  };
  for (const auto& c : cases) {
    auto got = service_->UpdateProfile(ctx, id, c.name, c.avatar);
    if (c.want) {
      EXPECT_EQ(got.error(), c.want) << c.avatar;
    } else {
      EXPECT_TRUE(got) << c.avatar;
    }
  }
  EXPECT_EQ(service_->UpdateProfile(ctx, id, std::string(101, 'n'), "").error(), ErrNameTooLong);

  auto named = service_->UpdateProfile(ctx, id, "  Ann  ", "");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Ann");
  EXPECT_EQ(named->avatar_url, "HTTPS://example.com/a.png") << "empty avatar leaves it unchanged";
  // The two bytes C2 A0 are a no-break space in UTF-8. Trimming has to know it as a blank, or the
  // name would become an invisible character.
  EXPECT_EQ(service_->UpdateProfile(ctx, id, "\xC2\xA0 ", "")->name, "") << "blanks only clear the name";
  EXPECT_EQ(service_->GetCurrentUser(ctx, id)->name, "");
}

TEST_F(AuthServiceTest, ChangePasswordNeedsTheCurrentOneAndSignsOutOtherSessions) {
  auto out = MustRegister("ann@example.com");
  auto other = *service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", "");
  // A second user, whose session must outlive ann's password change; it would expose a revocation
  // that is not limited to one account.
  auto bob = MustRegister("bob@example.com");
  // Two refusals, one for a wrong current password and one for an unfit new one. The other session
  // is checked after both, as it must end only with a change that went through.
  EXPECT_EQ(service_->ChangePassword(ctx, out.user.id, Sid(out), "Wr0ngPassword", "N3wPassword"),
            ErrInvalidCredentials);
  EXPECT_TRUE(errors::Is(service_->ChangePassword(ctx, out.user.id, Sid(out), kPassword, "short"),
                         auth::ErrPasswordTooShort));
  EXPECT_TRUE(Live(other)) << "a refused change signs nobody out";

  ASSERT_FALSE(service_->ChangePassword(ctx, out.user.id, Sid(out), kPassword, "N3wPassword"));
  EXPECT_TRUE(Live(out)) << "the caller's own session stays";
  EXPECT_FALSE(Live(other));
  EXPECT_TRUE(Live(bob));
  EXPECT_TRUE(service_->LoginWithPassword(ctx, "ann@example.com", "N3wPassword", "", ""));
}

TEST_F(AuthServiceTest, EmailVerificationKeepsSessionsAndPassword) {
  auto out = MustRegister("ann@example.com");
  UserID id = out.user.id;
  ASSERT_FALSE(service_->SendVerifyEmail(ctx, id));
  ASSERT_EQ(sender_->Sent().back().purpose, "email_verify");
  std::string code = sender_->LastCode();
  auto stored = codes_->FindLive(ctx, "ann@example.com", kPurposeEmailVerify);
  EXPECT_EQ(stored->code, code);
  EXPECT_EQ(stored->expires_at - stored->created_at, seconds(24 * 3600));
  // SendVerifyEmail is given no client address, so the stored code has an empty one.
  EXPECT_EQ(stored->ip_address, "");

  EXPECT_EQ(service_->VerifyEmail(ctx, id, "abcdef"), ErrInvalidAuthCode);
  ASSERT_FALSE(service_->VerifyEmail(ctx, id, code));
  EXPECT_TRUE(users_->Get(ctx, id)->email_verified);
  // The request came from a signed-in user, so confirming the address ends no session and keeps
  // the password, unlike a first sign-in through the mailbox of an unverified account.
  EXPECT_TRUE(Live(out));
  EXPECT_TRUE(service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", ""));
  ASSERT_FALSE(service_->SendVerifyEmail(ctx, id));
  EXPECT_EQ(sender_->Sent().size(), 1u) << "nothing is sent to a verified address";
}

TEST_F(AuthServiceTest, OnlyTheLatestCodeCountsAndItSurvivesFourWrongGuesses) {
  MustRegister("ann@example.com");
  // Returns a six-digit guess that is sure to differ from the given code.
  auto wrong_for = [](const std::string& code) { return code == "000000" ? std::string("000001") : "000000"; };

  ASSERT_FALSE(service_->SendOTP(ctx, "ann@example.com", ""));
  std::string first = sender_->LastCode();
  ASSERT_FALSE(service_->SendOTP(ctx, "ann@example.com", ""));
  std::string second = sender_->LastCode();
  // The older code is just a wrong guess at the live one.
  EXPECT_EQ(service_->VerifyOTP(ctx, "ann@example.com", first == second ? wrong_for(first) : first, "", "").error(),
            ErrInvalidAuthCode);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(service_->VerifyOTP(ctx, "ann@example.com", wrong_for(second), "", "").error(), ErrInvalidAuthCode);
  }
  EXPECT_TRUE(service_->VerifyOTP(ctx, "ann@example.com", second, "", "")) << "four wrong guesses leave it live";

  // The fifth wrong guess spends the code: the right one fails after it.
  now_ += kAddressBudgetWindow;  // out of reach of the address's budget of failures
  ASSERT_FALSE(service_->SendMagicLink(ctx, "ann@example.com", ""));
  std::string link = sender_->LastCode();
  std::string wrong_link = link;
  // Changes the first character to one it cannot already be: f becomes e, and anything else
  // becomes f. The length stays right, so only the content is wrong.
  wrong_link[0] = link[0] == 'f' ? 'e' : 'f';
  for (int i = 0; i < kMaxCodeGuesses; ++i) {
    EXPECT_EQ(service_->VerifyMagicLink(ctx, "ann@example.com", wrong_link, "", "").error(), ErrInvalidAuthCode);
  }
  // ErrInvalidAuthCode and not ErrTooManyAttempts shows that the code itself is spent and that the
  // address still has budget left.
  EXPECT_EQ(service_->VerifyMagicLink(ctx, "ann@example.com", link, "", "").error(), ErrInvalidAuthCode);
}

TEST_F(AuthServiceTest, AddressBudgetsHoldForKnownAndUnknownAddressesAlike) {
  MustRegister("ann@example.com");
  for (const char* email : {"ann@example.com", "nobody@example.com"}) {
    // Both addresses get the same number of successes and then the same refusal, so the budget
    // gives no hint of which one has an account.
    for (int i = 0; i < kMaxSendsPerAddress; ++i) ASSERT_FALSE(service_->ForgotPassword(ctx, email, "")) << email;
    EXPECT_EQ(service_->ForgotPassword(ctx, email, ""), ErrTooManyAttempts) << email;
  }
  EXPECT_EQ(service_->ForgotPassword(ctx, "ANN@example.com", ""), ErrTooManyAttempts) << "letter case is no escape";
  EXPECT_FALSE(service_->SendOTP(ctx, "ann@example.com", "")) << "each purpose has its own send budget";
  std::string code = sender_->LastCode();

  // Failed checks count over every purpose; a right code gives its check back.
  for (int i = 0; i < kMaxFailedChecksPerAddress - 1; ++i) {
    // The misses are made on the reset purpose, so they count against the address but not against
    // the live sign-in code, which has its own guess limit.
    EXPECT_EQ(service_->ResetPassword(ctx, "ann@example.com", "bad-token", "N3wPassword"), ErrInvalidAuthCode);
  }
  // The count stands one below the limit here. The right code takes a check and returns it, so the
  // wrong guess after it is still judged as a code and brings the count to the limit. Had the
  // success been kept on the count, that guess would already get ErrTooManyAttempts.
  EXPECT_TRUE(service_->VerifyOTP(ctx, "ann@example.com", code, "", ""));
  EXPECT_EQ(service_->VerifyOTP(ctx, "ann@example.com", "123456", "", "").error(), ErrInvalidAuthCode);
  // Sending still works once the checks are used up, because sends and failed checks are counted
  // apart.
  ASSERT_FALSE(service_->SendOTP(ctx, "ann@example.com", ""));
  EXPECT_EQ(service_->VerifyOTP(ctx, "ann@example.com", sender_->LastCode(), "", "").error(), ErrTooManyAttempts)
      << "past the budget even the right code is refused";
  EXPECT_EQ(service_->VerifyOTP(ctx, "nobody@example.com", "123456", "", "").error(), ErrInvalidAuthCode)
      << "other addresses are not affected";

  now_ += kAddressBudgetWindow;
  EXPECT_FALSE(service_->ForgotPassword(ctx, "ann@example.com", ""));
  ASSERT_FALSE(service_->SendOTP(ctx, "ann@example.com", ""));
  EXPECT_TRUE(service_->VerifyOTP(ctx, "ann@example.com", sender_->LastCode(), "", "")) << "the window renews both";
}

TEST_F(AuthServiceTest, TheMailboxOwnerTakesBackAnAccountRegisteredWithoutIt) {
  // Pairs a label with one way of proving access to the mailbox. The label also goes into the
  // address, which gives each case its own account and its own budgets.
  struct Case {
    const char* name;
    std::function<void(const std::string& email)> sign_in;  // through the mailbox
  };
  const Case cases[] = {
      {"code", [&](const std::string& email) {
         ASSERT_FALSE(service_->SendOTP(ctx, email, ""));
         ASSERT_TRUE(service_->VerifyOTP(ctx, email, sender_->LastCode(), "", ""));
       }},
      {"link", [&](const std::string& email) {
         ASSERT_FALSE(service_->SendMagicLink(ctx, email, ""));
         ASSERT_TRUE(service_->VerifyMagicLink(ctx, email, sender_->LastCode(), "", ""));
       }},
      {"reset", [&](const std::string& email) {
         ASSERT_FALSE(service_->ForgotPassword(ctx, email, ""));
         ASSERT_FALSE(service_->ResetPassword(ctx, email, sender_->LastCode(), "0wnerPassword"));
       }},
  };
  for (const auto& c : cases) {
    std::string email = std::string("victim-") + c.name + "@example.com";
    // Plays someone who registered an address without reading its mail. Both the session and the
    // password from this step must stop working once the mailbox is used.
    auto squatter = MustRegister(email);
    c.sign_in(email);
    EXPECT_FALSE(Live(squatter)) << c.name;
    EXPECT_EQ(service_->LoginWithPassword(ctx, email, kPassword, "", "").error(), ErrInvalidCredentials) << c.name;
    EXPECT_TRUE(users_->Get(ctx, squatter.user.id)->email_verified) << c.name;
  }

  // Once verified, signing in through the mailbox takes nothing away.
  auto out = MustRegister("ann@example.com");
  // Verifies the address first, so the code sign-in that follows finds nothing to hand over.
  ASSERT_FALSE(service_->SendVerifyEmail(ctx, out.user.id));
  ASSERT_FALSE(service_->VerifyEmail(ctx, out.user.id, sender_->LastCode()));
  ASSERT_FALSE(service_->SendOTP(ctx, "ann@example.com", ""));
  ASSERT_TRUE(service_->VerifyOTP(ctx, "ann@example.com", sender_->LastCode(), "", ""));
  EXPECT_TRUE(Live(out));
  EXPECT_TRUE(service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", ""));
}

TEST_F(AuthServiceTest, SendingFailuresAreLoggedNotReturned) {
  MustRegister("ann@example.com");
  sender_->SetFailing(true);
  // The three calls report success despite the failing sender, so a caller learns nothing about
  // delivery from them. The failure has to be found in the log instead.
  EXPECT_FALSE(service_->SendOTP(ctx, "ann@example.com", ""));
  EXPECT_FALSE(service_->SendMagicLink(ctx, "ann@example.com", ""));
  EXPECT_FALSE(service_->ForgotPassword(ctx, "ann@example.com", ""));
  std::string logs = logs_->Text();
  for (const char* msg : {"failed to send OTP email", "failed to send magic link email",
                          "failed to send password reset email"}) {
    EXPECT_NE(logs.find(msg), std::string::npos) << msg;
  }
}

TEST_F(AuthServiceTest, LogsCarryNoPasswordTokenOrCode) {
  // Collects the values as the flow produces them and searches the log once at the end, so a value
  // written by a later step is caught too.
  std::vector<std::string> secrets = {std::string(kPassword), "N3wPassword"};
  auto out = MustRegister("ann@example.com");
  secrets.push_back(out.token);
  // This call returns a result, so false means the sign-in was refused, unlike the sends below,
  // where false means success.
  ASSERT_FALSE(service_->LoginWithPassword(ctx, "ann@example.com", "Wr0ngPassword", "", ""));
  secrets.push_back("Wr0ngPassword");
  ASSERT_FALSE(service_->SendOTP(ctx, "ann@example.com", ""));
  secrets.push_back(sender_->LastCode());
  secrets.push_back(service_->VerifyOTP(ctx, "ann@example.com", sender_->LastCode(), "", "")->token);
  ASSERT_FALSE(service_->SendMagicLink(ctx, "ann@example.com", ""));
  secrets.push_back(sender_->LastCode());
  ASSERT_FALSE(service_->ForgotPassword(ctx, "ann@example.com", ""));
  secrets.push_back(sender_->LastCode());
  ASSERT_FALSE(service_->ResetPassword(ctx, "ann@example.com", sender_->LastCode(), "N3wPassword"));
  ASSERT_FALSE(service_->SendVerifyEmail(ctx, out.user.id));
  secrets.push_back(sender_->LastCode());

  std::string logs = logs_->Text();
  // These two finds guard the search that follows: were the log empty or its level too high,
  // looking for secrets in it would pass without proving anything.
  EXPECT_NE(logs.find("auth code created"), std::string::npos);
  EXPECT_NE(logs.find("invalid password attempt"), std::string::npos);
  for (const auto& secret : secrets) EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace korvane::service

namespace korvane::service {
namespace {

using Kind = SessionNotice::Kind;

// Every path that ends sessions or changes the account record tells the
// announcer, after the store has the change.
TEST_F(AuthServiceTest, EveryEndOfASessionAndEveryChangeOfTheRecordIsAnnounced) {
  auto ann = MustRegister("ann@example.com");
  auto ann2 = *service_->LoginWithPassword(ctx, "ann@example.com", kPassword, "", "");
  // Hands over the notices so far and empties the recorder, so each step is judged on what it
  // caused itself.
  auto notices = [&] {
    auto got = announcer_->Notices();
    announcer_->Clear();
    return got;
  };
  // Demands exactly one notice, so a path that announces twice fails as well. A failed ASSERT
  // leaves just this lambda, and the trace names the step it was called for.
  auto expect_one = [&](const char* what, Kind kind, const UserID& user, const SessionID& session) {
    SCOPED_TRACE(what);
    auto got = notices();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, kind);
    EXPECT_EQ(got[0].user_id, user);
    EXPECT_EQ(got[0].session_id, session);
  };
  EXPECT_TRUE(notices().empty()) << "sign-ins announce nothing";

  ASSERT_TRUE(service_->UpdateProfile(ctx, ann.user.id, "Ann B", ""));
  expect_one("profile", Kind::kUserChanged, ann.user.id, SessionID());
  ASSERT_FALSE(service_->ChangePassword(ctx, ann.user.id, Sid(ann), kPassword, "N3w-Password"));
  // For this kind the session id is the one that was kept, here the caller's own. An empty id, as
  // after the reset below, means that none was spared.
  expect_one("password change", Kind::kUserSessionsRevoked, ann.user.id, Sid(ann));
  // The password change ended the earlier session, so a new one is needed for the revocation step.
  ann2 = *service_->LoginWithPassword(ctx, "ann@example.com", "N3w-Password", "", "");
  ASSERT_FALSE(service_->RevokeSession(ctx, ann.user.id, Sid(ann2)));
  expect_one("revocation", Kind::kSessionRevoked, ann.user.id, Sid(ann2));
  ASSERT_FALSE(service_->LogoutAll(ctx, ann.user.id, Sid(ann)));
  expect_one("sign out everywhere else", Kind::kUserSessionsRevoked, ann.user.id, Sid(ann));
  ASSERT_FALSE(service_->Logout(ctx, Sid(ann)));
  // Logout is given a session id and no user, so the notice has an empty user id. Whoever handles
  // this kind has to work from the session id.
  expect_one("sign-out", Kind::kSessionRevoked, UserID(), Sid(ann));
  ASSERT_FALSE(service_->ForgotPassword(ctx, "ann@example.com", ""));
  ASSERT_FALSE(service_->ResetPassword(ctx, "ann@example.com", sender_->LastCode(), "An0ther-Password"));
  expect_one("reset", Kind::kUserSessionsRevoked, ann.user.id, SessionID());

  auto bob = MustRegister("bob@example.com");
  // Bob's address is still unverified, so this first code sign-in takes the account over and ends
  // his session. The second one finds it verified and must stay silent.
  ASSERT_FALSE(service_->SendOTP(ctx, "bob@example.com", ""));
  ASSERT_TRUE(service_->VerifyOTP(ctx, "bob@example.com", sender_->LastCode(), "", ""));
  expect_one("hand-over to the mailbox", Kind::kUserSessionsRevoked, bob.user.id, SessionID());
  ASSERT_FALSE(service_->SendOTP(ctx, "bob@example.com", ""));
  ASSERT_TRUE(service_->VerifyOTP(ctx, "bob@example.com", sender_->LastCode(), "", ""));
  EXPECT_TRUE(notices().empty()) << "a verified account is not handed over again";

  auto cy = MustRegister("cy@example.com");
  ASSERT_FALSE(service_->SendVerifyEmail(ctx, cy.user.id));
  ASSERT_FALSE(service_->VerifyEmail(ctx, cy.user.id, sender_->LastCode()));
  expect_one("address verified", Kind::kUserChanged, cy.user.id, SessionID());
}

// With a cache, the session check and the account read come from it until a
// notice drops them; the store is read again after.
TEST_F(AuthServiceTest, TheCacheServesUntilANoticeDropsWhatItKeeps) {
  // Has to be set before Build, which passes it to the service. With the clock standing still, the
  // one-hour ttl cannot run out, so a dropped entry can be put down to a notice.
  cache_ = std::make_shared<SessionCache>(SessionCacheOptions{.ttl = seconds(3600), .clock = [this] { return now_; }});
  cache_->SetListening(true);
  Build(true);
  auto ann = MustRegister("ann@example.com");
  // These reads also fill the cache, with the session here and with the account two checks below.
  // Without them the later changes in the store would be seen at once.
  ASSERT_TRUE(Live(ann));
  // The check answers with the session's end time when the session is live and with an empty
  // optional when it is not, which is what Live tests for.
  EXPECT_EQ(service_->CheckSession(ctx, ann.user.id, Sid(ann))->value(), ann.user.created_at + kSessionLifetime);
  ASSERT_EQ(service_->GetCurrentUser(ctx, ann.user.id)->name, "");

  // Changes behind the service's back: the cache still answers.
  ASSERT_FALSE(sessions_->Revoke(ctx, Sid(ann)));
  User renamed = *users_->Get(ctx, ann.user.id);
  renamed.name = "Changed";
  ASSERT_FALSE(users_->Update(ctx, renamed));
  EXPECT_TRUE(Live(ann));
  EXPECT_EQ(service_->GetCurrentUser(ctx, ann.user.id)->name, "");
  // A cached session still has to be matched with the user who asks; a hit on the session id alone
  // would let any user id through.
  EXPECT_FALSE(*service_->CheckSession(ctx, UserID("usr_other"), Sid(ann))) << "still only for its own user";

  // The notices drop them.
  cache_->Apply({.kind = Kind::kSessionRevoked, .session_id = Sid(ann)});
  EXPECT_FALSE(Live(ann));
  // The account is kept apart from the session and needs its own notice; after it the new name is
  // read from the store.
  cache_->Apply({.kind = Kind::kUserChanged, .user_id = ann.user.id});
  EXPECT_EQ(service_->GetCurrentUser(ctx, ann.user.id)->name, "Changed");
}

}  // namespace
}  // namespace korvane::service
