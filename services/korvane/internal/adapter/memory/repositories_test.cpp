/*
 * Pins down the behaviour of the in-memory user, session, auth code and attempt budget stores.
 * Most time-dependent tests hand the store a FakeClock and move clock.now by hand, so expiry can
 * be checked at the exact boundary second without waiting. The concurrency tests instead race real
 * threads against one store and count how many calls succeed. An Error converts to true on
 * failure, so ASSERT_FALSE around a call means that it succeeded.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/korvane/internal/adapter/memory/attempt_budget.h"
#include "services/korvane/internal/adapter/memory/auth_code_repository.h"
#include "services/korvane/internal/adapter/memory/session_repository.h"
#include "services/korvane/internal/adapter/memory/user_repository.h"
#include "services/korvane/internal/domain/errors.h"
#include "test/support/fake_clock.h"

namespace korvane::adapter::memory {
namespace {

using namespace domain;
using std::chrono::seconds;
using testsupport::FakeClock;

// A clock that stands still until a test moves it.
constexpr int kTestCost = 4;
const Context ctx;

TEST(MemoryUserRepositoryTest, SeedsOnlyCompleteAccounts) {
  // Default seeds carry neither address nor password, so all three are skipped and the repository
  // starts without accounts.
  auto empty = NewUserRepository({}, {.bcrypt_cost = kTestCost});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*(*empty)->ExistsByEmail(ctx, ""));

  SeedAccounts seeds{.test = {"test@example.com", "Test1234"},
                     .admin = {"admin@example.com", "Admin1234"},
                     .dev = {"dev@example.com", ""}};
  auto repo = NewUserRepository(seeds, {.bcrypt_cost = kTestCost});
  ASSERT_TRUE(repo);
  auto admin = (*repo)->GetByEmail(ctx, "admin@example.com");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->id, UserID("usr_admin_001"));
  EXPECT_EQ(admin->name, "Admin User");
  EXPECT_EQ(admin->roles, (std::vector<std::string>{"admin", "user"}));
  EXPECT_TRUE(admin->email_verified);
  EXPECT_EQ(admin->status, kUserActive);
  EXPECT_FALSE(admin->last_login_at);
  // A bcrypt hash contains a random salt, so it is verified with CheckPassword and not compared
  // with a fixed string.
  EXPECT_TRUE(auth::CheckPassword("Admin1234", *(*repo)->GetPasswordHash(ctx, admin->id)));
  EXPECT_TRUE((*repo)->Get(ctx, UserID("usr_test_001")));
  EXPECT_TRUE(errors::Is((*repo)->Get(ctx, UserID("usr_dev_001")).error(), ErrUserNotFound));

  // 73 bytes is one more than bcrypt accepts. One seed that cannot be hashed fails the whole
  // construction, so no repository comes back.
  auto too_long = NewUserRepository({.dev = {"dev@example.com", std::string(73, 'a')}}, {.bcrypt_cost = kTestCost});
  ASSERT_FALSE(too_long);
  // The text after this prefix comes from the hashing error, so it is left unchecked.
  EXPECT_TRUE(too_long.error().message().starts_with("failed to hash seed password: "));
}

TEST(MemoryUserRepositoryTest, StoresCopiesAndComparesAddressesExactly) {
  FakeClock clock;
  auto repo = *NewUserRepository({}, {.bcrypt_cost = kTestCost, .clock = clock.AsClock()});
  User ann = NewUser(UserID("usr_a"), "ann@example.com", "Ann", clock.now);
  ann.roles = {"admin", "user"};
  ASSERT_FALSE(repo->Create(ctx, ann));
  EXPECT_EQ(repo->Create(ctx, NewUser(UserID("usr_b"), "ann@example.com", "", clock.now)), ErrDuplicateEmail);
  // This address differs from Ann's in the case of one letter, which makes it another key in the
  // index, so the account is accepted.
  EXPECT_FALSE(repo->Create(ctx, NewUser(UserID("usr_c"), "Ann@example.com", "", clock.now)));
  EXPECT_EQ(*repo->GetRoles(ctx, ann.id), (std::vector<std::string>{"admin", "user"}));

  // Get hands out a copy; the changes to it reach the store no sooner than the Update below.
  User copy = *repo->Get(ctx, ann.id);
  copy.roles.push_back("owner");
  copy.name = "Changed";
  EXPECT_EQ(repo->Get(ctx, ann.id)->name, "Ann");
  EXPECT_EQ(repo->Get(ctx, ann.id)->roles.size(), 2u);

  // Changing the address moves the index; taking someone else's is refused.
  clock.now += seconds(5);
  copy.email = "ann@new.example";
  ASSERT_FALSE(repo->Update(ctx, copy));
  EXPECT_TRUE(repo->GetByEmail(ctx, "ann@new.example"));
  EXPECT_FALSE(repo->GetByEmail(ctx, "ann@example.com"));
  // The clock has moved 5 seconds since Create, so this shows that Update stamps the time itself
  // and does not keep the caller's value.
  EXPECT_EQ(repo->Get(ctx, ann.id)->updated_at, clock.now);
  // This spelling belongs to usr_c, created above, so the index refuses it.
  copy.email = "Ann@example.com";
  EXPECT_EQ(repo->Update(ctx, copy), ErrDuplicateEmail);
  EXPECT_EQ(repo->Update(ctx, NewUser(UserID("usr_missing"), "x@example.com", "", clock.now)), ErrUserNotFound);
}

TEST(MemoryUserRepositoryTest, RolesAndPasswords) {
  auto repo = *NewUserRepository({}, {.bcrypt_cost = kTestCost});
  UserID id("usr_a");
  ASSERT_FALSE(repo->Create(ctx, NewUser(id, "a@example.com", "", SystemNow())));

  ASSERT_FALSE(repo->AddRole(ctx, id, "admin"));
  // Adding a role that is already held succeeds and changes nothing, so the list below has "admin"
  // once, after the "user" role that the account started with.
  ASSERT_FALSE(repo->AddRole(ctx, id, "admin"));
  EXPECT_EQ(repo->Get(ctx, id)->roles, (std::vector<std::string>{"user", "admin"}));
  ASSERT_FALSE(repo->RemoveRole(ctx, id, "user"));
  // Removing a role the user does not hold is a success too.
  ASSERT_FALSE(repo->RemoveRole(ctx, id, "never-held"));
  EXPECT_EQ(*repo->GetRoles(ctx, id), std::vector<std::string>{"admin"});

  UserID ghost("usr_ghost");
  EXPECT_EQ(repo->AddRole(ctx, ghost, "x"), ErrUserNotFound);
  EXPECT_EQ(repo->RemoveRole(ctx, ghost, "x"), ErrUserNotFound);
  EXPECT_EQ(repo->GetRoles(ctx, ghost).error(), ErrUserNotFound);
  EXPECT_EQ(repo->SetPassword(ctx, ghost, "h"), ErrUserNotFound);
  EXPECT_EQ(repo->UpdateLastLogin(ctx, ghost), ErrUserNotFound);
  // Unlike the calls above, GetPasswordHash does not check that the user exists; an unknown id
  // gives an empty string and no error.
  EXPECT_EQ(*repo->GetPasswordHash(ctx, ghost), "");

  // Create stores no password, so the account has none until SetPassword is called.
  EXPECT_FALSE(*repo->HasPassword(ctx, id));
  ASSERT_FALSE(repo->SetPassword(ctx, id, "hash"));
  EXPECT_TRUE(*repo->HasPassword(ctx, id));
  // SetPassword expects a finished hash and stores the text unchanged.
  EXPECT_EQ(*repo->GetPasswordHash(ctx, id), "hash");
}

// The session lasts one hour from now and starts unrevoked, so sessions made at the same clock
// reading also expire together.
Session MakeSession(const char* id, const char* user, Time now) {
  return Session{.id = SessionID(id), .user_id = UserID(user), .last_active_at = now,
                 .expires_at = now + seconds(3600), .created_at = now};
}

TEST(MemorySessionRepositoryTest, RevocationListingAndExpiry) {
  FakeClock clock;
  SessionRepository repo(clock.AsClock());
  for (const char* id : {"ses_1", "ses_2", "ses_3"}) ASSERT_FALSE(repo.Create(ctx, MakeSession(id, "usr_a", clock.now)));
  ASSERT_FALSE(repo.Create(ctx, MakeSession("ses_other", "usr_b", clock.now)));

  // ses_2 is the one to keep, so ses_1 and ses_3 are revoked and the listing drops from three to
  // one.
  ASSERT_FALSE(repo.RevokeAllForUser(ctx, UserID("usr_a"), SessionID("ses_2")));
  EXPECT_EQ(repo.ListByUser(ctx, UserID("usr_a"))->size(), 1u);
  EXPECT_TRUE(repo.Get(ctx, SessionID("ses_1"))->revoked_at) << "revoked sessions are still returned by Get";
  EXPECT_TRUE(repo.Get(ctx, SessionID("ses_other"))->IsActive(clock.now)) << "other users are untouched";

  // Revoking again moves the stamp.
  clock.now += seconds(10);
  ASSERT_FALSE(repo.Revoke(ctx, SessionID("ses_1")));
  EXPECT_EQ(repo.Get(ctx, SessionID("ses_1"))->revoked_at, clock.now);
  EXPECT_EQ(repo.Revoke(ctx, SessionID("ses_missing")), ErrSessionNotFound);
  EXPECT_EQ(repo.UpdateLastActive(ctx, SessionID("ses_missing")), ErrSessionNotFound);

  // Without a session to keep, ses_2 is revoked as well and nothing is left to list.
  ASSERT_FALSE(repo.RevokeAllForUser(ctx, UserID("usr_a"), std::nullopt));
  EXPECT_TRUE(repo.ListByUser(ctx, UserID("usr_a"))->empty());

  // A session whose expiry is exactly now is no longer listed, but is only
  // deleted once the expiry lies in the past.
  clock.now = repo.Get(ctx, SessionID("ses_other"))->expires_at;
  EXPECT_TRUE(repo.ListByUser(ctx, UserID("usr_b"))->empty());
  EXPECT_EQ(*repo.DeleteExpired(ctx), 0);
  clock.now += seconds(1);
  // All four sessions were made at the same time, so they expire together; the three revoked ones
  // were still stored and are counted too.
  EXPECT_EQ(*repo.DeleteExpired(ctx), 4);
}

// The address is the same for every code, so the tests tell codes apart by id, value and purpose.
// Each one lives for 600 seconds from now.
AuthCode MakeCode(const char* id, const char* value, Time now, AuthCodePurpose purpose = kPurposeLoginOTP) {
  return AuthCode{.id = id, .email = "a@example.com", .code = value, .purpose = std::move(purpose),
                  .expires_at = now + seconds(600), .created_at = now};
}

TEST(MemoryAuthCodeRepositoryTest, OneLiveCodePerAddressAndPurpose) {
  FakeClock clock;
  AuthCodeRepository repo(clock.AsClock());
  ASSERT_FALSE(repo.Issue(ctx, MakeCode("acd_1", "123456", clock.now)));
  // A magic link code for the same address does not disturb the login code, because the two
  // purposes are kept apart.
  ASSERT_FALSE(repo.Issue(ctx, MakeCode("acd_link", "abcdef", clock.now, kPurposeMagicLink)));

  EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposeLoginOTP)->code, "123456");
  // Addresses are matched exactly, so a capital letter is enough to miss the code.
  EXPECT_EQ(repo.FindLive(ctx, "A@example.com", kPurposeLoginOTP).error(), ErrInvalidAuthCode);
  EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposePasswordReset).error(), ErrInvalidAuthCode);

  // A new code spends the earlier one of its purpose, and only that one.
  ASSERT_FALSE(repo.Issue(ctx, MakeCode("acd_2", "654321", clock.now)));
  EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposeLoginOTP)->id, "acd_2");
  EXPECT_EQ(repo.MarkUsed(ctx, "acd_1"), ErrInvalidAuthCode) << "already spent by the newer code";
  EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposeMagicLink)->id, "acd_link");

  ASSERT_FALSE(repo.MarkUsed(ctx, "acd_2"));
  EXPECT_EQ(repo.MarkUsed(ctx, "acd_2"), ErrInvalidAuthCode) << "a spent code cannot be spent again";
  EXPECT_EQ(repo.MarkUsed(ctx, "acd_missing"), ErrInvalidAuthCode);
  EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposeLoginOTP).error(), ErrInvalidAuthCode);

  // Used codes stay until they expire; an expired code is not live.
  EXPECT_EQ(*repo.DeleteExpired(ctx), 0);
  clock.now += seconds(600);
  // 600 seconds after issue is exactly the expiry, and the code already counts as expired for
  // FindLive.
  EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposeMagicLink).error(), ErrInvalidAuthCode);
  clock.now += seconds(1);
  // Deletion waits until the expiry has passed, here by one second. acd_1, acd_2 and acd_link all
  // go, the spent ones included.
  EXPECT_EQ(*repo.DeleteExpired(ctx), 3);
  ASSERT_FALSE(repo.Issue(ctx, MakeCode("acd_3", "111111", clock.now)));
  EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposeLoginOTP)->id, "acd_3");
}

TEST(MemoryAuthCodeRepositoryTest, FailedGuessesSpendTheCodeAtTheLimit) {
  FakeClock clock;
  AuthCodeRepository repo(clock.AsClock());
  AuthCode code = MakeCode("acd_1", "123456", clock.now);
  code.failed_attempts = 3;  // a fresh code starts from zero whatever it says
  ASSERT_FALSE(repo.Issue(ctx, code));
  // With a limit of 5, failures one to four leave the code live and show the running count.
  for (int i = 1; i <= 4; ++i) {
    ASSERT_FALSE(repo.RecordFailedGuess(ctx, "acd_1", 5));
    EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposeLoginOTP)->failed_attempts, i);
  }
  // The fifth failure is still recorded successfully, but it spends the code, so the lookup after
  // it fails.
  ASSERT_FALSE(repo.RecordFailedGuess(ctx, "acd_1", 5));
  EXPECT_EQ(repo.FindLive(ctx, "a@example.com", kPurposeLoginOTP).error(), ErrInvalidAuthCode) << "fifth failure";
  EXPECT_EQ(repo.MarkUsed(ctx, "acd_1"), ErrInvalidAuthCode);
  // Guesses against a spent code are refused with the same error as those against an unknown id.
  EXPECT_EQ(repo.RecordFailedGuess(ctx, "acd_1", 5), ErrInvalidAuthCode);
  EXPECT_EQ(repo.RecordFailedGuess(ctx, "acd_missing", 5), ErrInvalidAuthCode);
}

TEST(MemoryAuthCodeRepositoryTest, ConcurrentSpendsAndGuessesAreCountedExactly) {
  AuthCodeRepository repo;
  for (int round = 0; round < 50; ++round) {
    std::string id = "acd_" + std::to_string(round);
    // The repository runs on its default clock here, so the code has to be dated with the real
    // time to be live.
    ASSERT_FALSE(repo.Issue(ctx, MakeCode(id.c_str(), "123456", SystemNow())));
    std::atomic<int> spends{0};
    std::atomic<int> guesses{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // A false Error means that this thread spent the code; of the four racing threads exactly
        // one may get it.
        if (!repo.MarkUsed(ctx, id)) spends.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(spends.load(), 1) << "round " << round;

    // The first code is spent by now, so the guesses need a fresh one under its own id.
    std::string guessed = "acd_guessed_" + std::to_string(round);
    ASSERT_FALSE(repo.Issue(ctx, MakeCode(guessed.c_str(), "123456", SystemNow())));
    // The threads must be joined before this, since destroying a joinable std::thread ends the
    // program.
    threads.clear();
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        if (!repo.RecordFailedGuess(ctx, guessed, 5)) guesses.fetch_add(1);
      });
    }
    for (auto& t : threads) t.join();
    // Eight threads guess against a limit of 5: five are recorded, the fifth of them spending the
    // code, and the other three are refused.
    EXPECT_EQ(guesses.load(), 5) << "round " << round;
  }
}

TEST(MemoryAttemptBudgetTest, TakesUpToTheLimitPerKeyWithinTheWindow) {
  FakeClock clock;
  AttemptBudget budget(clock.AsClock());
  const seconds window(900);
  // The three takes use up the limit at second 0, so the fourth, below, is refused.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(*budget.Take(ctx, "k", 3, window)) << i;
  EXPECT_FALSE(*budget.Take(ctx, "k", 3, window));
  EXPECT_TRUE(*budget.Take(ctx, "other", 3, window)) << "keys are counted apart";

  // The refund lowers the count from 3 to 2, which leaves room for exactly one more take.
  ASSERT_FALSE(budget.Refund(ctx, "k"));
  EXPECT_TRUE(*budget.Take(ctx, "k", 3, window)) << "a refund gives one back";
  EXPECT_FALSE(*budget.Take(ctx, "k", 3, window));
  // Refunding a key that has no takes is not an error.
  ASSERT_FALSE(budget.Refund(ctx, "never-taken"));

  // Refused takes are not recorded: the window runs from the allowed ones.
  clock.now += seconds(899);
  // At second 899 the takes from second 0 are still inside the 900-second window. One second later
  // they fall out of it, so the next take is allowed.
  EXPECT_FALSE(*budget.Take(ctx, "k", 3, window));
  clock.now += seconds(1);
  EXPECT_TRUE(*budget.Take(ctx, "k", 3, window));

  EXPECT_EQ(*budget.DeleteExpired(ctx), 1) << "the one of \"other\"";
  clock.now += window;
  // The take that "k" made at second 900 is now a full window old, so it is removed; the call
  // after this finds nothing more.
  EXPECT_EQ(*budget.DeleteExpired(ctx), 1);
  EXPECT_EQ(*budget.DeleteExpired(ctx), 0);
}

// Eight threads make 50 takes each, 400 in all, for one key with a limit of 10. Checking and
// recording a take must be one step, or two threads could both claim the last place.
TEST(MemoryAttemptBudgetTest, ConcurrentTakesNeverExceedTheLimit) {
  AttemptBudget budget;
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (*budget.Take(ctx, "k", 10, seconds(900))) granted.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 10);
}

}  // namespace
}  // namespace korvane::adapter::memory
