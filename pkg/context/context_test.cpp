/*
 * Exercises contexts through their public interface: value lookup, the direction in which
 * cancellation travels, deadlines, waiting and callbacks. The timed tests use short real delays
 * with much longer wait limits, so a missed wake-up shows as a failed expectation.
 */
#include "pkg/context/context.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Kept at namespace scope because lookup goes by the address of the key, not by its name.
const ContextKey<std::string> kName{"name"};
const ContextKey<int> kCount{"count"};

TEST(ContextTest, ValuesAreTypedAndInherited) {
  Context root;
  Context a = root.WithValue(kName, std::string("alice"));
  Context b = a.WithValue(kCount, 3);
  // Hides "alice" for c only; a and b keep their own view.
  Context c = b.WithValue(kName, std::string("bob"));
  EXPECT_EQ(root.Value(kName), nullptr);
  EXPECT_EQ(*b.Value(kName), "alice");
  EXPECT_EQ(*b.Value(kCount), 3);
  EXPECT_EQ(*c.Value(kName), "bob");
  EXPECT_EQ(*a.Value(kName), "alice");
}

TEST(ContextTest, CancelReachesDescendantsNotAncestors) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  // The value node in between has no state of its own, so child registers directly with the state
  // of parent.
  auto [child, cancel_child] = WithCancel(parent.WithValue(kCount, 1));
  Context grandchild = child.WithValue(kName, std::string("x"));

  cancel_child();
  EXPECT_TRUE(grandchild.Done());
  EXPECT_TRUE(errors::Is(grandchild.Err(), errors::Canceled));
  EXPECT_FALSE(parent.Done());

  auto [other, cancel_other] = WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(other.Done());
  // Deriving from a cancelled context gives a cancelled context.
  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_TRUE(late.Done());
}

TEST(ContextTest, DeadlineIsObservedAndInherited) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  // Asks for an hour but inherits the 20 ms deadline, so the 5 s wait below ends early with true.
  auto [child, cancel_child] = WithTimeout(ctx, std::chrono::hours(1));
  EXPECT_FALSE(child.Done());
  EXPECT_TRUE(child.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(errors::Is(child.Err(), errors::DeadlineExceeded));
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
}

TEST(ContextTest, WaitForWakesOnCancelAndCallbacksRunOnce) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> calls{0};
  CancelRegistration reg = ctx.OnCancel([&] { calls++; });
  // Adds 100 so that a removed callback that still ran would stand out in the count.
  CancelRegistration removed = ctx.OnCancel([&] { calls += 100; });
  removed.Reset();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c();
  });
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(10)));
  t.join();
  // A second cancel must leave the count at 1.
  cancel();
  EXPECT_EQ(calls.load(), 1);
  // Registering on a cancelled context runs the callback at once.
  CancelRegistration late = ctx.OnCancel([&] { calls++; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg;
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.WaitFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace korvane
