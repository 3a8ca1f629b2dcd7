// Password writers racing each other, over the in-memory and the relational
// repositories: a password change is decided on a hash read half a second of
// bcrypt earlier, and the mailbox's owner may take the account over or reset
// its password in that time. The change that lost must write nothing and
// sign nobody out.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pkg/auth/jwt.h"
#include "services/korvane/internal/adapter/memory/attempt_budget.h"
#include "services/korvane/internal/adapter/memory/auth_code_repository.h"
#include "services/korvane/internal/adapter/memory/credential_store.h"
#include "services/korvane/internal/adapter/memory/session_repository.h"
#include "services/korvane/internal/adapter/memory/user_repository.h"
#include "services/korvane/internal/adapter/postgres/attempt_budget.h"
#include "services/korvane/internal/adapter/postgres/auth_code_repository.h"
#include "services/korvane/internal/adapter/postgres/credential_store.h"
#include "services/korvane/internal/adapter/postgres/service_database_test.h"
#include "services/korvane/internal/adapter/postgres/session_repository.h"
#include "services/korvane/internal/adapter/postgres/user_repository.h"
#include "services/korvane/internal/domain/errors.h"
#include "services/korvane/internal/port/testing/recording_email_sender.h"
#include "services/korvane/internal/service/auth_service.h"

namespace korvane::service {
namespace {

using namespace domain;

// Given both to the service and to the validators below, which lets the tests read the session id
// out of a token the service issued.
constexpr std::string_view kSecret = "password-race-test-secret-0123456789abcdef";
constexpr std::string_view kSquatter = "Squatter-Pass-1";
// The password each interrupted change tries to set. If it signs in after a lost race, the losing
// change was written.
constexpr std::string_view kSquattersNext = "Squatter-Pass-2";
constexpr std::string_view kOwners = "Owner-Pass-1";
const Context ctx;

// Users as stored, except that the first password read after Arm runs a
// competing request first: it lands while the caller is busy checking the
// password it just read.
class InterruptedUsers final : public port::UserRepository {
 public:
  explicit InterruptedUsers(std::shared_ptr<port::UserRepository> inner) : inner_(std::move(inner)) {}
  // Arms a single read; a later race has to arm again.
  void Arm(std::function<void()> competitor) { competitor_ = std::move(competitor); }

  Result<std::string> GetPasswordHash(const Context& c, const UserID& id) override {
    // The hash is fetched before the competitor runs, so the caller goes on with a value that may
    // already be out of date. Reversing the two steps would hand it the fresh hash and there would
    // be no race.
    auto hash = inner_->GetPasswordHash(c, id);
    // The exchange empties the field before the call. A password read made by the competitor
    // itself then goes straight through instead of starting the competitor again.
    if (auto run = std::exchange(competitor_, nullptr)) run();
    return hash;
  }
  // The remaining methods forward unchanged, so a password hash read is the only point where a
  // competitor can land.
  Error AddRole(const Context& c, const UserID& id, std::string_view role) override {
    return inner_->AddRole(c, id, role);
  }
  Error Create(const Context& c, const User& user) override { return inner_->Create(c, user); }
  Result<bool> ExistsByEmail(const Context& c, std::string_view email) override {
    return inner_->ExistsByEmail(c, email);
  }
  Result<User> Get(const Context& c, const UserID& id) override { return inner_->Get(c, id); }
  Result<User> GetByEmail(const Context& c, std::string_view email) override { return inner_->GetByEmail(c, email); }
  Result<std::vector<std::string>> GetRoles(const Context& c, const UserID& id) override {
    return inner_->GetRoles(c, id);
  }
  Result<bool> HasPassword(const Context& c, const UserID& id) override { return inner_->HasPassword(c, id); }
  Error RemoveRole(const Context& c, const UserID& id, std::string_view role) override {
    return inner_->RemoveRole(c, id, role);
  }
  Error SetPassword(const Context& c, const UserID& id, std::string_view hash) override {
    return inner_->SetPassword(c, id, hash);
  }
  Error ClearPassword(const Context& c, const UserID& id) override { return inner_->ClearPassword(c, id); }
  Error Update(const Context& c, const User& user) override { return inner_->Update(c, user); }
  Error UpdateLastLogin(const Context& c, const UserID& id) override { return inner_->UpdateLastLogin(c, id); }

 private:
  std::shared_ptr<port::UserRepository> inner_;
  std::function<void()> competitor_;
};

// Held as interfaces so that the same scenarios run over either set of repositories.
struct Stores {
  std::shared_ptr<port::UserRepository> users;
  std::shared_ptr<port::SessionRepository> sessions;
  std::shared_ptr<port::CredentialStore> credentials;
  std::shared_ptr<port::AuthCodeRepository> codes;
  std::shared_ptr<port::AttemptBudget> budgets;
};

Stores MemoryStores() {
  // 4 is the lowest cost bcrypt allows, which keeps the many hashes in these tests quick. The race
  // does not depend on slow hashing, since the competitor is started by the read itself.
  auto users = *adapter::memory::NewUserRepository({}, {.bcrypt_cost = 4});
  auto sessions = std::make_shared<adapter::memory::SessionRepository>();
  // The credential store is built on the same user and session repositories that the service
  // receives, so what it writes is visible through them.
  return {users, sessions, std::make_shared<adapter::memory::CredentialStore>(users, sessions),
          std::make_shared<adapter::memory::AuthCodeRepository>(), std::make_shared<adapter::memory::AttemptBudget>()};
}

Stores RelationalStores(const std::shared_ptr<database::Pool>& pool) {
  // All five share one pool and so work on the same database.
  return {std::make_shared<adapter::postgres::UserRepository>(pool),
          std::make_shared<adapter::postgres::SessionRepository>(pool),
          std::make_shared<adapter::postgres::CredentialStore>(pool),
          std::make_shared<adapter::postgres::AuthCodeRepository>(pool),
          std::make_shared<adapter::postgres::AttemptBudget>(pool)};
}

// One service over the stores, with the password reads interruptible.
struct Race {
  explicit Race(const Stores& stores)
      : users(std::make_shared<InterruptedUsers>(stores.users)),
        sender(std::make_shared<port::testing::RecordingEmailSender>()),
        service(users, stores.sessions, stores.credentials, stores.codes, stores.budgets, sender, true, kSecret,
                logging::Logger(), AuthServiceOptions{.bcrypt_cost = 4}) {}

  // Tells whether the session behind a login still stands. A revoked session's token still carries
  // a valid signature, so the token alone cannot answer; the service is asked about the session id
  // in it. An empty result means the session has ended, while an error from either step also fails
  // the test.
  bool Live(const LoginOutput& out) {
    auto claims = auth::JWTValidator({.secret = std::string(kSecret)}).Validate(ctx, out.token);
    EXPECT_TRUE(claims) << claims.error().message();
    auto live = service.CheckSession(ctx, out.user.id, SessionID(claims->session_id));
    EXPECT_TRUE(live) << live.error().message();
    return live && live->has_value();
  }
  // Any error counts as a refused sign-in, whatever its cause.
  bool SignsIn(std::string_view email, std::string_view password) {
    return service.LoginWithPassword(ctx, email, password, "", "").has_value();
  }
  // The caller's change of password while `competitor` lands.
  Error ChangeInterruptedBy(const LoginOutput& caller, std::function<void()> competitor) {
    // Armed right before the change, so that the change's own password read is the one
    // interrupted. The change always goes from `kSquatter` to `kSquattersNext`, so the caller must
    // have registered with the former.
    users->Arm(std::move(competitor));
    auto claims = auth::JWTValidator({.secret = std::string(kSecret)}).Validate(ctx, caller.token);
    return service.ChangePassword(ctx, caller.user.id, SessionID(claims->session_id), kSquatter, kSquattersNext);
  }

  std::shared_ptr<InterruptedUsers> users;
  std::shared_ptr<port::testing::RecordingEmailSender> sender;
  // Declared last because members are built in declaration order and the service is constructed
  // from the two above.
  AuthService service;
};

// Both pairs of writers, each on an address of its own.
void ExpectTheChangeLoses(const Stores& stores) {
  // One service serves all three blocks, which is why each uses a different address.
  Race race(stores);

  {
    SCOPED_TRACE("change against the mailbox's sign-in");
    const std::string email = "taken@example.com";
    auto squatter = race.service.Register(ctx, email, kSquatter, "", "", "");
    ASSERT_TRUE(squatter) << squatter.error().message();
    // Filled inside the competitor and checked after the change. A failed ASSERT in the lambda
    // leaves only the lambda, so the later check also stops the block when the competitor did not
    // run to its end.
    std::optional<LoginOutput> owner;
    Error change = race.ChangeInterruptedBy(*squatter, [&] {
      ASSERT_FALSE(race.service.SendOTP(ctx, email, ""));
      // The code is taken from the recorded mail, which stands for having access to the mailbox;
      // it exists only once `SendOTP` has succeeded.
      auto signed_in = race.service.VerifyOTP(ctx, email, race.sender->LastCodeTo(email), "", "");
      ASSERT_TRUE(signed_in) << signed_in.error().message();
      owner = *signed_in;
    });
    // Either error is accepted, because the loser may be told that its session has ended or that
    // its password no longer matches.
    EXPECT_TRUE(errors::Is(change, ErrSessionRevoked) || errors::Is(change, ErrInvalidCredentials))
        << change.message();
    ASSERT_TRUE(owner);
    EXPECT_TRUE(race.Live(*owner)) << "the owner's new session survives";
    EXPECT_FALSE(race.Live(*squatter));
    EXPECT_FALSE(race.SignsIn(email, kSquattersNext)) << "the lost change wrote nothing";
    // The password set at registration must be gone too: signing in through the mailbox takes the
    // account from whoever registered it.
    EXPECT_FALSE(race.SignsIn(email, kSquatter));
  }
  {
    SCOPED_TRACE("change against a reset");
    const std::string email = "reset@example.com";
    auto squatter = race.service.Register(ctx, email, kSquatter, "", "", "");
    ASSERT_TRUE(squatter) << squatter.error().message();
    // The whole reset, from request to new password, lands between the change's read of the hash
    // and its write.
    Error change = race.ChangeInterruptedBy(*squatter, [&] {
      ASSERT_FALSE(race.service.ForgotPassword(ctx, email, ""));
      ASSERT_FALSE(race.service.ResetPassword(ctx, email, race.sender->LastCodeTo(email), kOwners));
    });
    EXPECT_TRUE(errors::Is(change, ErrSessionRevoked) || errors::Is(change, ErrInvalidCredentials))
        << change.message();
    // The reset must also end the session that was open before it.
    EXPECT_FALSE(race.Live(*squatter));
    EXPECT_TRUE(race.SignsIn(email, kOwners)) << "the reset stands";
    EXPECT_FALSE(race.SignsIn(email, kSquattersNext)) << "the lost change wrote nothing";
    EXPECT_FALSE(race.SignsIn(email, kSquatter));
  }
  {
    // The control case: a service that refused every password change would pass both blocks above,
    // but not this one.
    SCOPED_TRACE("a change that nothing interrupts");
    const std::string email = "plain@example.com";
    auto caller = race.service.Register(ctx, email, kSquatter, "", "", "");
    // A second session of the same user, there to show which sessions a successful change ends.
    auto other = race.service.LoginWithPassword(ctx, email, kSquatter, "", "");
    ASSERT_TRUE(caller && other);
    // The empty competitor takes the same path through the wrapper without altering anything, so
    // the change has to succeed.
    EXPECT_FALSE(race.ChangeInterruptedBy(*caller, [] {}));
    // A successful change keeps the session that made it and ends the user's other one.
    EXPECT_TRUE(race.Live(*caller));
    EXPECT_FALSE(race.Live(*other));
    EXPECT_TRUE(race.SignsIn(email, kSquattersNext));
  }
}

TEST(PasswordRaceTest, InMemory) { ExpectTheChangeLoses(MemoryStores()); }

// The base fixture supplies `pool_`, the database the relational stores are built on.
class RelationalPasswordRaceTest : public adapter::postgres::ServiceDatabaseTest {};

TEST_F(RelationalPasswordRaceTest, InTheDatabase) { ExpectTheChangeLoses(RelationalStores(pool_)); }

}  // namespace
}  // namespace korvane::service
