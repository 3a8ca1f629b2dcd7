/*
 * Runs the purge loop on a second thread against fakes that count their DeleteExpired calls. Each
 * test starts the loop, cancels its context, joins the thread and then checks counters and
 * captured log text. Where a purge must have happened, the test first spins on the counter of a
 * later step, since the loop's fixed order then proves the earlier steps done. Joining before the
 * log is read means the loop can no longer add to it.
 */
#include "services/korvane/cmd/server/cleanup.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "pkg/logging/sinks.h"

namespace korvane::cmd {
namespace {

// Counts purges; every other operation is unused here.
class FakeSessions final : public port::SessionRepository {
 public:
  // An empty Error makes the purges succeed with 2 removed; a set one makes each of them fail.
  explicit FakeSessions(Error purge_error) : purge_error_(std::move(purge_error)) {}
  // Atomic because the loop's thread increments it while the test thread may be reading it.
  std::atomic<int> purges{0};

  Result<int64_t> DeleteExpired(const Context&) override {
    // Counted before the error check, so failed purges show up in the counter too.
    purges++;
    if (purge_error_) return Fail(purge_error_);
    return 2;
  }
  Error Create(const Context&, const domain::Session&) override { return Unused(); }
  Result<domain::Session> Get(const Context&, const domain::SessionID&) override { return Fail(Unused()); }
  Result<std::vector<domain::Session>> ListByUser(const Context&, const domain::UserID&) override {
    return Fail(Unused());
  }
  Error Revoke(const Context&, const domain::SessionID&) override { return Unused(); }
  Error RevokeAllForUser(const Context&, const domain::UserID&, const std::optional<domain::SessionID>&) override {
    return Unused();
  }
  Error UpdateLastActive(const Context&, const domain::SessionID&) override { return Unused(); }

 private:
  // An error rather than a default success, so an unexpected call to one of these operations would
  // not pass for a working one.
  static Error Unused() { return errors::New("unused"); }
  Error purge_error_;
};

// Removes nothing, which takes the loop through its silent success path.
class FakeCodes final : public port::AuthCodeRepository {
 public:
  std::atomic<int> purges{0};

  Result<int64_t> DeleteExpired(const Context&) override {
    purges++;
    return 0;
  }
  Error Issue(const Context&, const domain::AuthCode&) override { return errors::New("unused"); }
  Result<domain::AuthCode> FindLive(const Context&, std::string_view, const domain::AuthCodePurpose&) override {
    return Fail(errors::New("unused"));
  }
  Error RecordFailedGuess(const Context&, std::string_view, int) override { return errors::New("unused"); }
  Error MarkUsed(const Context&, std::string_view) override { return errors::New("unused"); }
};

class FakeBudgets final : public port::AttemptBudget {
 public:
  std::atomic<int> purges{0};

  Result<int64_t> DeleteExpired(const Context&) override {
    purges++;
    // A count above zero that the loop still does not log, unlike the 2 of the sessions.
    return 7;
  }
  Result<bool> Take(const Context&, std::string_view, int, std::chrono::seconds) override {
    return Fail(errors::New("unused"));
  }
  Error Refund(const Context&, std::string_view) override { return errors::New("unused"); }
};

struct CleanupFixture {
  explicit CleanupFixture(Error session_error) : sessions(std::move(session_error)) {}
  FakeSessions sessions;
  FakeCodes codes;
  FakeBudgets budgets;
  // Must stay declared before logger: members are initialised in declaration order, and logger's
  // initialiser reads sink.
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  logging::Logger logger = logging::New({.level = logging::Level::Debug, .output = sink});
};

TEST(RunCleanupTest, NothingRunsBeforeTheFirstInterval) {
  CleanupFixture f{Error()};
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The fixture is captured by reference, so the thread has to be joined before f goes out of
  // scope. The hour-long interval ensures that only cancellation can end the wait within the test.
  std::thread task([&, c = ctx] { RunCleanup(c, f.sessions, f.codes, f.budgets, f.logger, std::chrono::hours(1)); });
  cancel();
  task.join();  // returns promptly once cancelled
  EXPECT_EQ(f.sessions.purges.load(), 0);
  EXPECT_EQ(f.codes.purges.load(), 0);
  EXPECT_EQ(f.budgets.purges.load(), 0);
}

// Budgets are purged last in a pass here, as no jobs purge is passed, so three budget purges imply
// at least three of sessions and of codes.
TEST(RunCleanupTest, FailingSessionPurgeStillPurgesCodesAndKeepsGoing) {
  CleanupFixture f{errors::New("database gone")};
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread task([&, c = ctx] { RunCleanup(c, f.sessions, f.codes, f.budgets, f.logger, std::chrono::milliseconds(1)); });
  while (f.budgets.purges.load() < 3) std::this_thread::yield();
  cancel();
  task.join();
  // At least, not exactly: further passes may run between the third budget purge and the
  // cancellation.
  EXPECT_GE(f.sessions.purges.load(), 3);
  EXPECT_GE(f.codes.purges.load(), 3);
  std::string log = f.sink->Text();
  EXPECT_NE(log.find("failed to cleanup expired sessions"), std::string::npos);
  EXPECT_NE(log.find("database gone"), std::string::npos);
  // Zero removed codes are not worth a line.
  EXPECT_EQ(log.find("cleaned up expired auth codes"), std::string::npos);
}

// Waiting for one codes purge is enough, because the loop writes the sessions line before it calls
// the codes repository.
TEST(RunCleanupTest, ReportsHowManyWereRemoved) {
  CleanupFixture f{Error()};
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread task([&, c = ctx] { RunCleanup(c, f.sessions, f.codes, f.budgets, f.logger, std::chrono::milliseconds(1)); });
  while (f.codes.purges.load() < 1) std::this_thread::yield();
  cancel();
  task.join();
  std::string log = f.sink->Text();
  EXPECT_NE(log.find("cleaned up expired sessions"), std::string::npos);
  EXPECT_NE(log.find("count"), std::string::npos);
}

}  // namespace
}  // namespace korvane::cmd
