// The relational identity repositories against a real PostgreSQL: the
// contracts in which they differ from the in-memory ones, NULL mapping, and
// races the database settles.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/database/errors.h"
#include "services/korvane/internal/adapter/postgres/attempt_budget.h"
#include "services/korvane/internal/adapter/postgres/auth_code_repository.h"
#include "services/korvane/internal/adapter/postgres/service_database_test.h"
#include "services/korvane/internal/adapter/postgres/session_repository.h"
#include "services/korvane/internal/adapter/postgres/user_repository.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::adapter::postgres {
namespace {

using namespace domain;
using namespace std::chrono_literals;

// Default-constructed context handed to the repository calls in these tests, including those made
// from the racing threads.
const Context ctx;

// Builds the three repositories on the single pool_ of the base fixture, so whatever a test does
// to that pool, such as closing it, reaches all of them.
class IdentityRepositoriesTest : public ServiceDatabaseTest {
 protected:
  void SetUp() override {
    ServiceDatabaseTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // repositories would be built on a pool_ that was not set up.
    if (HasFatalFailure()) return;
    users_ = std::make_unique<UserRepository>(pool_);
    sessions_ = std::make_unique<SessionRepository>(pool_);
    codes_ = std::make_unique<AuthCodeRepository>(pool_);
  }

  // Stores a user and hands back the record for its id. gtest's ASSERT macros need a void
  // function, so a refused insert is reported here but does not stop the test. Error converts to
  // true on failure, hence EXPECT_FALSE means success.
  User NewAccount(const std::string& id, const std::string& email) {
    User user = NewUser(UserID(id), email, "Ann", now_);
    EXPECT_FALSE(users_->Create(ctx, user));
    return user;
  }

  std::unique_ptr<UserRepository> users_;
  std::unique_ptr<SessionRepository> sessions_;
  std::unique_ptr<AuthCodeRepository> codes_;
};

TEST_F(IdentityRepositoriesTest, UsersRoundTripWithSortedRolesAndExactAddresses) {
  User ann = NewUser(UserID("usr_a"), "ann@example.com", "Ann", now_);
  // Given out of alphabetical order on purpose: the roles must come back as admin, user, so the
  // order of insertion does not show.
  ann.roles = {"user", "admin"};
  ASSERT_FALSE(users_->Create(ctx, ann));
  User got = *users_->Get(ctx, ann.id);
  EXPECT_EQ(got.email, "ann@example.com");
  EXPECT_EQ(got.roles, (std::vector<std::string>{"admin", "user"}));
  // Exact equality needs a now_ no finer than the microseconds PostgreSQL keeps in a timestamp.
  EXPECT_EQ(got.created_at, now_);
  EXPECT_FALSE(got.last_login_at);
  EXPECT_EQ(users_->GetByEmail(ctx, "ann@example.com")->id, ann.id);

  // Addresses are compared with their case. The same spelling is a duplicate, "Ann@" opens a
  // second account, and "ANN@" then matches neither of the two.
  EXPECT_EQ(users_->Create(ctx, NewUser(UserID("usr_b"), "ann@example.com", "", now_)), ErrDuplicateEmail);
  EXPECT_FALSE(users_->Create(ctx, NewUser(UserID("usr_c"), "Ann@example.com", "", now_)));
  EXPECT_TRUE(errors::Is(users_->GetByEmail(ctx, "ANN@example.com").error(), ErrUserNotFound));
  EXPECT_TRUE(*users_->ExistsByEmail(ctx, "Ann@example.com"));
  EXPECT_FALSE(*users_->ExistsByEmail(ctx, "nobody@example.com"));

  // Update rewrites the profile and never the roles; taken addresses and
  // unknown users are refused.
  got.name = "Ann B";
  got.email_verified = true;
  got.updated_at = now_ + 5s;
  // Emptied so that the later count of two roles proves Update leaves them alone.
  got.roles = {};
  ASSERT_FALSE(users_->Update(ctx, got));
  User updated = *users_->Get(ctx, ann.id);
  EXPECT_EQ(updated.name, "Ann B");
  EXPECT_TRUE(updated.email_verified);
  EXPECT_EQ(updated.updated_at, now_ + 5s);
  EXPECT_EQ(updated.roles.size(), 2u);
  // This spelling now belongs to usr_c, while got still carries the id of usr_a, so the update
  // collides with another account.
  got.email = "Ann@example.com";
  EXPECT_EQ(users_->Update(ctx, got), ErrDuplicateEmail);
  got.id = UserID("usr_missing");
  // A free address leaves the unknown id as the sole ground for refusal. With the taken one, a
  // duplicate error could hide it.
  got.email = "free@example.com";
  EXPECT_EQ(users_->Update(ctx, got), ErrUserNotFound);

  ASSERT_FALSE(users_->UpdateLastLogin(ctx, ann.id));
  EXPECT_TRUE(users_->Get(ctx, ann.id)->last_login_at);
  EXPECT_EQ(users_->UpdateLastLogin(ctx, UserID("usr_missing")), ErrUserNotFound);

  // Adding a held role and removing an absent one both succeed, so callers may repeat either call.
  // After the two removals just "user" is left.
  ASSERT_FALSE(users_->AddRole(ctx, ann.id, "admin"));  // already held
  ASSERT_FALSE(users_->RemoveRole(ctx, ann.id, "admin"));
  ASSERT_FALSE(users_->RemoveRole(ctx, ann.id, "admin"));
  EXPECT_EQ(*users_->GetRoles(ctx, ann.id), (std::vector<std::string>{"user"}));
  // Reading the roles of an unknown user gives an empty list and no error, whereas granting one
  // fails. An empty list therefore does not prove that the user exists.
  EXPECT_TRUE(users_->GetRoles(ctx, UserID("usr_missing"))->empty());
  EXPECT_TRUE(users_->AddRole(ctx, UserID("usr_missing"), "admin")) << "the foreign key refuses unknown users";
}

// A user without a password reads as an empty hash, not as an error. Setting a password again
// replaces the first one, and the repository returns the string as it was given, so hashing is the
// caller's work.
TEST_F(IdentityRepositoriesTest, PasswordsAreOptionalPerUser) {
  User ann = NewAccount("usr_a", "ann@example.com");
  EXPECT_EQ(*users_->GetPasswordHash(ctx, ann.id), "");
  EXPECT_FALSE(*users_->HasPassword(ctx, ann.id));
  ASSERT_FALSE(users_->SetPassword(ctx, ann.id, "$2b$12$first"));
  ASSERT_FALSE(users_->SetPassword(ctx, ann.id, "$2b$12$second"));
  EXPECT_EQ(*users_->GetPasswordHash(ctx, ann.id), "$2b$12$second");
  EXPECT_TRUE(*users_->HasPassword(ctx, ann.id));
  ASSERT_FALSE(users_->ClearPassword(ctx, ann.id));
  ASSERT_FALSE(users_->ClearPassword(ctx, ann.id)) << "no password is no error";
  EXPECT_FALSE(*users_->HasPassword(ctx, ann.id));
  // An unknown user is not mapped to a domain error here. The caller gets the database failure
  // under the name of the operation, so the test checks the prefix.
  Error unknown = users_->SetPassword(ctx, UserID("usr_missing"), "$2b$12$x");
  EXPECT_TRUE(unknown.message().starts_with("set password: ")) << unknown.message();
}

TEST_F(IdentityRepositoriesTest, SessionsRevokeOnceAndListActiveNewestFirst) {
  User ann = NewAccount("usr_a", "ann@example.com");
  // Stores a session that differs from its siblings just in id, last activity and expiry, the
  // values that listing and purging depend on.
  auto session = [&](const char* id, Time last_active, Time expires) {
    Session s{.id = SessionID(id), .user_id = ann.id, .ip_address = "203.0.113.1", .user_agent = "ua",
              .device_label = "Firefox on Linux", .last_active_at = last_active, .expires_at = expires,
              .created_at = now_};
    EXPECT_FALSE(sessions_->Create(ctx, s));
    return s;
  };
  Session older = session("ses_1", now_ - 2h, now_ + 24h);
  session("ses_2", now_ - 1h, now_ + 24h);
  // The most recently active of the three but already expired. If the listing ignored expiry, this
  // one would come first and the count would be three.
  session("ses_expired", now_, now_ - 1s);

  Session got = *sessions_->Get(ctx, older.id);
  EXPECT_EQ(got.device_label, "Firefox on Linux");
  EXPECT_EQ(got.expires_at, now_ + 24h);
  EXPECT_FALSE(got.revoked_at);
  EXPECT_TRUE(errors::Is(sessions_->Get(ctx, SessionID("ses_missing")).error(), ErrSessionNotFound));

  auto listed = *sessions_->ListByUser(ctx, ann.id);
  ASSERT_EQ(listed.size(), 2u);
  // ses_2 was active one hour ago and ses_1 two hours ago, so the order follows last activity.
  // Both have the same created_at, which could not decide it.
  EXPECT_EQ(listed[0].id, SessionID("ses_2"));

  ASSERT_FALSE(sessions_->Revoke(ctx, older.id));
  // Kept to show that a second Revoke fails and also leaves the first revocation time as it was.
  Time first_stamp = *sessions_->Get(ctx, older.id)->revoked_at;
  EXPECT_EQ(sessions_->Revoke(ctx, older.id), ErrSessionNotFound);
  EXPECT_EQ(*sessions_->Get(ctx, older.id)->revoked_at, first_stamp);
  EXPECT_EQ(sessions_->Revoke(ctx, SessionID("ses_missing")), ErrSessionNotFound);

  // Touching an unknown session is no error, unlike revoking one.
  EXPECT_FALSE(sessions_->UpdateLastActive(ctx, SessionID("ses_missing")));
  // The last argument names the one session to spare, so ses_2 stays listed. With nullopt, below,
  // none is spared.
  ASSERT_FALSE(sessions_->RevokeAllForUser(ctx, ann.id, SessionID("ses_2")));
  EXPECT_EQ(sessions_->ListByUser(ctx, ann.id)->size(), 1u);
  ASSERT_FALSE(sessions_->RevokeAllForUser(ctx, ann.id, std::nullopt));
  EXPECT_TRUE(sessions_->ListByUser(ctx, ann.id)->empty());

  // Only expired rows go, revoked or not.
  EXPECT_EQ(*sessions_->DeleteExpired(ctx), 1);
  EXPECT_EQ(*sessions_->DeleteExpired(ctx), 0);
  // ses_1 is revoked but expires only in 24 hours, so the purge must leave its row readable.
  EXPECT_TRUE(sessions_->Get(ctx, older.id));
}

TEST_F(IdentityRepositoriesTest, IssuingReplacesTheLiveCodeWhichIsSpentOnce) {
  User ann = NewAccount("usr_a", "ann@example.com");
  // Stores a code for one fixed address and purpose. The record claims seven failed attempts so
  // that reading back zero proves the value is ignored on issue.
  auto issue = [&](const char* id, std::optional<UserID> user, const char* value, Time created, Time expires) {
    AuthCode c{.id = id, .user_id = user, .email = "ann@example.com", .code = value, .purpose = kPurposeLoginOTP,
               .expires_at = expires, .ip_address = "203.0.113.1", .created_at = created, .failed_attempts = 7};
    EXPECT_FALSE(codes_->Issue(ctx, c));
  };
  // The two codes share address and purpose but not the user: the second has none. The older one
  // is still replaced, so replacement cannot depend on user_id.
  issue("acd_old", ann.id, "111111", now_ - 2min, now_ + 10min);
  issue("acd_new", std::nullopt, "222222", now_ - 1min, now_ + 10min);

  AuthCode live = *codes_->FindLive(ctx, "ann@example.com", kPurposeLoginOTP);
  EXPECT_EQ(live.id, "acd_new") << "issuing spent the older code";
  EXPECT_EQ(live.code, "222222");
  EXPECT_FALSE(live.user_id) << "a NULL user_id reads as no user";
  EXPECT_EQ(live.failed_attempts, 0) << "the count starts at zero whatever the record says";
  EXPECT_EQ(live.created_at, now_ - 1min);
  // acd_old has ten minutes left, so it is refused for having been replaced, not for its age.
  EXPECT_EQ(codes_->MarkUsed(ctx, "acd_old"), ErrInvalidAuthCode);
  // A lookup must match both the purpose and the exact spelling of the address. Either difference
  // gives the same error as a code that does not exist.
  EXPECT_TRUE(errors::Is(codes_->FindLive(ctx, "ann@example.com", kPurposeMagicLink).error(), ErrInvalidAuthCode));
  EXPECT_TRUE(errors::Is(codes_->FindLive(ctx, "Ann@example.com", kPurposeLoginOTP).error(), ErrInvalidAuthCode));

  // Eight concurrent uses of one code: exactly one wins.
  std::atomic<int> wins{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; i++) {
    racers.emplace_back([&] {
      // A false Error means this thread spent the code. The counter is atomic because the threads
      // run at once.
      if (!codes_->MarkUsed(ctx, "acd_new")) wins++;
    });
  }
  // Joining first makes the count final and keeps the captured locals alive for as long as a
  // thread uses them.
  for (auto& t : racers) t.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(codes_->MarkUsed(ctx, "acd_missing"), ErrInvalidAuthCode);
  EXPECT_TRUE(errors::Is(codes_->FindLive(ctx, "ann@example.com", kPurposeLoginOTP).error(), ErrInvalidAuthCode));

  // An expired code is not live, and the purge takes it.
  issue("acd_expired", ann.id, "333333", now_ - 1h, now_ - 1s);
  EXPECT_TRUE(errors::Is(codes_->FindLive(ctx, "ann@example.com", kPurposeLoginOTP).error(), ErrInvalidAuthCode));
  // Exactly one: acd_old and acd_new are spent but expire ten minutes from now, so the purge goes
  // by expiry and leaves them.
  EXPECT_EQ(*codes_->DeleteExpired(ctx), 1);
}

TEST_F(IdentityRepositoriesTest, WrongGuessesAreAllCountedAndSpendTheCodeAtTheLimit) {
  // No user_id is set: a code can be issued for an address that has no account.
  AuthCode c{.id = "acd_1", .email = "bob@example.com", .code = "123456", .purpose = kPurposeLoginOTP,
             .expires_at = now_ + 10min, .created_at = now_};
  ASSERT_FALSE(codes_->Issue(ctx, c));
  // The limit comes with each call and is not stored with the code by Issue. This first guess uses
  // one of five and leaves four for the threads below.
  ASSERT_FALSE(codes_->RecordFailedGuess(ctx, "acd_1", 5));
  EXPECT_EQ(codes_->FindLive(ctx, "bob@example.com", kPurposeLoginOTP)->failed_attempts, 1);

  // Eight concurrent wrong guesses against a limit of five: the four that
  // reach it count, the rest find the code spent.
  std::atomic<int> counted{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 8; i++) {
    guessers.emplace_back([&] {
      Error err = codes_->RecordFailedGuess(ctx, "acd_1", 5);
      if (!err) counted++;
      else EXPECT_EQ(err, ErrInvalidAuthCode);
    });
  }
  for (auto& t : guessers) t.join();
  // One guess before the race and four within it make five. A lost update would let more than four
  // threads through.
  EXPECT_EQ(counted.load(), 4);
  EXPECT_TRUE(errors::Is(codes_->FindLive(ctx, "bob@example.com", kPurposeLoginOTP).error(), ErrInvalidAuthCode))
      << "even the right value stops working";
  // A code used up by wrong guesses is refused with the same error as one that was already
  // redeemed.
  EXPECT_EQ(codes_->MarkUsed(ctx, "acd_1"), ErrInvalidAuthCode);
}

TEST_F(IdentityRepositoriesTest, AttemptBudgetsHoldAcrossInstances) {
  // Two instances of the service: two pools on one database.
  auto other_pool = database::Connect(ctx, url_, {});
  ASSERT_TRUE(other_pool);
  // The two budgets share no pool, so what one knows of the other's attempts must come from the
  // database.
  AttemptBudget mine(pool_), theirs(*other_pool);

  // The calls alternate between instances. With a limit of three, the third is still granted and
  // the fourth refused, although neither instance has made more than two by then.
  EXPECT_TRUE(*mine.Take(ctx, "send:login_otp:ann@example.com", 3, 1h));
  EXPECT_TRUE(*theirs.Take(ctx, "send:login_otp:ann@example.com", 3, 1h));
  EXPECT_TRUE(*mine.Take(ctx, "send:login_otp:ann@example.com", 3, 1h));
  EXPECT_FALSE(*theirs.Take(ctx, "send:login_otp:ann@example.com", 3, 1h));
  EXPECT_TRUE(*mine.Take(ctx, "send:login_otp:bob@example.com", 3, 1h)) << "keys are counted apart";
  // Either instance may give back an attempt the other one took. Three used becomes two, the next
  // Take makes it three again, and the one after is refused.
  ASSERT_FALSE(theirs.Refund(ctx, "send:login_otp:ann@example.com"));
  EXPECT_TRUE(*mine.Take(ctx, "send:login_otp:ann@example.com", 3, 1h));
  EXPECT_FALSE(*mine.Take(ctx, "send:login_otp:ann@example.com", 3, 1h));
  // Refunding a key that was never taken is accepted without an error.
  ASSERT_FALSE(mine.Refund(ctx, "unknown-key"));

  // Sixteen concurrent callers over both instances: exactly the limit get through.
  std::atomic<int> granted{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; i++) {
    callers.emplace_back([&, i] {
      // Odd callers use one instance and even ones the other, eight each, so the limit of five
      // must hold between pools as well as within one.
      AttemptBudget& budget = i % 2 ? mine : theirs;
      auto taken = budget.Take(ctx, "guess:login_otp:cy@example.com", 5, 1h);
      // Inside the lambda a failed ASSERT ends just this thread's work. The test goes on to the
      // joins.
      ASSERT_TRUE(taken) << taken.error().message();
      if (*taken) granted++;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(granted.load(), 5);

  // Attempts whose window has run out stop counting and are purged.
  EXPECT_TRUE(*mine.Take(ctx, "short", 1, 0s));
  // A window of zero length is over at once, so the first attempt no longer counts and a limit of
  // one admits a second.
  EXPECT_TRUE(*mine.Take(ctx, "short", 1, 0s));
  // The two "short" attempts are due. The other keys have windows of an hour and stay, which is
  // why the next purge finds nothing.
  EXPECT_GE(*mine.DeleteExpired(ctx), 2);
  EXPECT_EQ(*mine.DeleteExpired(ctx), 0);
}

TEST_F(IdentityRepositoriesTest, FailuresCarryTheOperationAndNeverHang) {
  // Closing the pool makes the next calls fail without reaching the server. The message must name
  // the operation, and the original cause must still be found through the wrapping by errors::Is.
  pool_->Close();
  Error err = users_->Create(ctx, NewUser(UserID("usr_x"), "x@example.com", "", now_));
  EXPECT_TRUE(err.message().starts_with("insert user: ")) << err.message();
  EXPECT_TRUE(errors::Is(sessions_->Get(ctx, SessionID("ses_x")).error(), database::ErrPoolClosed));
}

}  // namespace
}  // namespace korvane::adapter::postgres
