/*
 * Exercises error classification, the circuit breaker's cooldowns and the strategies of Execute
 * against in-memory providers. Each provider is a name with a scripted answer, and the callable
 * handed to Execute counts calls, so a test can tell a skipped provider from one that was tried
 * and failed. Breakers run on a clock that moves only when a test changes it, which lets cooldown
 * lengths be compared exactly and without sleeping.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/routing/circuit_breaker.h"
#include "pkg/routing/classify.h"
#include "pkg/routing/errors.h"
#include "pkg/routing/execute.h"

namespace korvane::routing {
namespace {

using namespace std::chrono_literals;

struct FakeProvider {
  std::string name;
  std::function<Result<std::string>(const Context&)> answer;
  int calls = 0;
  // Execute copies this view into a string of its own before routing, so it only has to stay valid
  // for that copy.
  std::string_view Name() const { return name; }
};
using Providers = std::vector<std::shared_ptr<FakeProvider>>;

std::shared_ptr<FakeProvider> Ok(std::string name) {
  auto p = std::make_shared<FakeProvider>();
  p->name = name;
  // The lambda captures its own copy of the name, which is why the line above copies the parameter
  // instead of moving it.
  p->answer = [name](const Context&) -> Result<std::string> { return "from " + name; };
  return p;
}

std::shared_ptr<FakeProvider> Failing(std::string name, std::string error_text) {
  auto p = std::make_shared<FakeProvider>();
  p->name = std::move(name);
  p->answer = [error_text](const Context&) -> Result<std::string> { return Fail(errors::New(error_text)); };
  return p;
}

// The callable's Result<std::string> return type is what makes Execute deduce std::string as the
// response type. The count rises before the answer runs, so failed and cancelled calls are counted
// too.
auto Call() {
  return [](const Context& ctx, const std::shared_ptr<FakeProvider>& p) {
    ++p->calls;
    return p->answer(ctx);
  };
}

// A breaker on a clock the test moves.
struct ManualClock {
  CircuitBreaker::Clock::time_point now = CircuitBreaker::Clock::now();
  // The breaker reads the time through the captured this, so the ManualClock must stay alive and
  // in place for as long as the breaker is used. The tests declare the clock first, so it is
  // destroyed last.
  std::shared_ptr<CircuitBreaker> Breaker() {
    return std::make_shared<CircuitBreaker>(kDefaultCooldownPeriod, kTransientCooldownPeriod, [this] { return now; });
  }
};

// The logger is set explicitly because an absent one would mean the process logger.
ExecuteConfig Config(std::string strategy, std::shared_ptr<CooldownTracker> cooldown = nullptr) {
  return ExecuteConfig{.strategy = std::move(strategy), .cooldown = std::move(cooldown), .logger = logging::Logger()};
}

TEST(ClassifyErrorTest, SortsByIdentityThenByWords) {
  struct Case {
    Error err;
    FailureType want;
  };
  // The first row has no error at all, the next two wrap a sentinel, and the others have only
  // their text to go by. An unrecognised error gets kNone, the same value as no error.
  std::vector<Case> cases = {
      {Error(), FailureType::kNone},
      {errors::Wrap("call: {}", ErrQuotaExceeded), FailureType::kRateLimit},
      {errors::Wrap("call: {}", ErrServerUnavailable), FailureType::kTransient},
      {errors::New("HTTP 429"), FailureType::kRateLimit},
      {errors::New("Too Many Requests"), FailureType::kRateLimit},
      {errors::New("RESOURCE_EXHAUSTED"), FailureType::kRateLimit},
      {errors::New("model is overloaded"), FailureType::kTransient},
      {errors::New("HTTP 503"), FailureType::kTransient},
      {errors::New("quota hit while service unavailable"), FailureType::kRateLimit},  // first list wins
      {errors::New("invalid prompt"), FailureType::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyError(c.err), c.want) << c.err.message();
}

TEST(CircuitBreakerTest, CooldownLengthFollowsTheKindOfFailure) {
  ManualClock clock;
  auto breaker = clock.Breaker();
  // A failure classified as kNone starts no cooldown, and the false result tells the caller so.
  EXPECT_FALSE(breaker->RecordFailure("a", errors::New("invalid prompt")));
  EXPECT_TRUE(breaker->IsAvailable("a"));

  EXPECT_TRUE(breaker->RecordFailure("a", errors::New("HTTP 429")));
  EXPECT_TRUE(breaker->RecordFailure("b", errors::Wrap("x: {}", ErrServerUnavailable)));
  EXPECT_EQ(breaker->CooldownRemaining("a"), 1h);
  EXPECT_EQ(breaker->CooldownRemaining("b"), 30s);
  // 31 s is one second past b's 30 s and far short of a's hour, so only b comes back.
  clock.now += 31s;
  EXPECT_TRUE(breaker->IsAvailable("b"));
  EXPECT_FALSE(breaker->IsAvailable("a"));

  // A new failure replaces the deadline, even a later one.
  EXPECT_TRUE(breaker->RecordFailure("a", errors::New("HTTP 500")));
  // Of its first hour a still had 59 min 29 s left; the transient failure cuts that to 30 s.
  EXPECT_EQ(breaker->CooldownRemaining("a"), 30s);
  breaker->Reset("a");
  EXPECT_TRUE(breaker->IsAvailable("a"));
  breaker->RecordFailure("c", errors::New("429"));
  breaker->ResetAll();
  EXPECT_TRUE(breaker->IsAvailable("c"));
  EXPECT_EQ(breaker->CooldownRemaining("c"), 0ns);
}

TEST(ExecuteTest, FallbackMovesOnAndCoolsTheFailedProviderDown) {
  ManualClock clock;
  auto breaker = clock.Breaker();
  auto a = Failing("a", "HTTP 429 too many");
  auto b = Ok("b");
  Providers providers{a, b};

  auto first = Execute(Context(), providers, Call(), Config("fallback", breaker));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->response, "from b");
  EXPECT_EQ(first->provider, "b");
  // Both providers were called, a failing and b answering, and b being last in the list is what
  // sets was_terminus.
  EXPECT_EQ(first->attempt_num, 2);
  EXPECT_TRUE(first->was_terminus);
  EXPECT_EQ(breaker->CooldownRemaining("a"), 1h);

  // The clock has not moved since the first request, so a still has its whole hour to wait.
  auto second = Execute(Context(), providers, Call(), Config("fallback", breaker));
  ASSERT_TRUE(second);
  EXPECT_EQ(a->calls, 1) << "a is skipped while cooling down";
  EXPECT_EQ(second->attempt_num, 1);

  // With everything cooling down, the last provider is still tried.
  breaker->RecordFailure("b", errors::New("503"));
  auto third = Execute(Context(), providers, Call(), Config("fallback", breaker));
  ASSERT_TRUE(third);
  // The 3 is one call of b per request, the last made while b itself was cooling down; a, not
  // being last, stays at 1.
  EXPECT_EQ(b->calls, 3);
  EXPECT_EQ(a->calls, 1);
}

TEST(ExecuteTest, TheRelayNeverEntersCooldown) {
  ManualClock clock;
  auto breaker = clock.Breaker();
  Providers providers{Failing("laozhang", "rate limit exceeded"), Ok("gemini")};
  ASSERT_TRUE(Execute(Context(), providers, Call(), Config("fallback", breaker)));
  // The request above succeeded through the second provider, so the first had already been tried
  // and had failed when its availability is read here.
  EXPECT_TRUE(breaker->IsAvailable("laozhang"));
}

TEST(ExecuteTest, FallbackStopsWhenTheCallerGivesUp) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto a = std::make_shared<FakeProvider>();
  a->name = "a";
  // The answer cancels the caller's context itself and then returns the resulting context error,
  // so the cancellation lands in the middle of the first attempt.
  a->answer = [cancel = cancel](const Context& c) -> Result<std::string> {
    cancel();
    return Fail(c.Err());
  };
  auto b = Ok("b");
  auto res = Execute(ctx, Providers{a, b}, Call(), Config("fallback"));
  ASSERT_FALSE(res);
  // The cancellation error comes back as it is, not wrapped in ErrAllProvidersFailed, and b, which
  // would have succeeded, is left uncalled.
  EXPECT_EQ(res.error(), errors::Canceled);
  EXPECT_EQ(b->calls, 0);
}

TEST(ExecuteTest, FallbackReportsTheLastErrorWhenAllFail) {
  auto res = Execute(Context(), Providers{Failing("a", "a broke"), Failing("b", "b broke")}, Call(), Config("fallback"));
  ASSERT_FALSE(res);
  EXPECT_TRUE(errors::Is(res.error(), ErrAllProvidersFailed));
  // The message gives the sentinel's text, the number of providers and the last error only; what a
  // reported does not appear.
  EXPECT_EQ(res.error().message(), "routing: all providers failed: all 2 providers failed (last error: b broke)");
}

TEST(ExecuteTest, RoundRobinRotatesOneProviderPerCall) {
  Providers providers{Ok("a"), Ok("b"), Ok("c")};
  std::atomic<uint64_t> index{0};
  ExecuteConfig config = Config("round-robin");
  // The position lives with the caller, so the same atomic has to be passed to each call for the
  // rotation to advance. Starting at 0, four requests over three providers use a, b and c, then
  // wrap around to a.
  config.round_robin_index = &index;
  std::vector<std::string> served;
  for (int i = 0; i < 4; ++i) {
    auto res = Execute(Context(), providers, Call(), config);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->attempt_num, 1);
    served.push_back(res->provider);
  }
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b", "c", "a"}));

  // A list of one serves whatever position the shared counter has reached. Its failure is reported
  // under the provider's name.
  auto failed = Execute(Context(), Providers{Failing("x", "boom")}, Call(), config);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "provider x failed: boom");
}

TEST(ExecuteTest, PrimaryOnlyAndConfigurationErrors) {
  auto a = Failing("a", "boom");
  auto b = Ok("b");
  // The empty strategy must behave like primary-only down to the message, and b must stay uncalled
  // in both rounds.
  for (std::string strategy : {"", "primary-only"}) {
    auto res = Execute(Context(), Providers{a, b}, Call(), Config(strategy));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), "primary provider a failed: boom");
  }
  EXPECT_EQ(b->calls, 0);

  auto unknown = Execute(Context(), Providers{b}, Call(), Config("random"));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errors::Is(unknown.error(), ErrInvalidConfig));
  EXPECT_EQ(unknown.error().message(), "routing: invalid configuration: unknown strategy random");

  // The strategy is valid here, so the empty list is the only thing left to reject.
  auto none = Execute(Context(), Providers{}, Call(), Config("fallback"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ErrNoProviders);
}

}  // namespace
}  // namespace korvane::routing
