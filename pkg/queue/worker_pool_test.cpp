/*
 * Exercises WorkerPool with real threads: growth up to the cap, the end of idle threads, and what
 * Stop does with running and waiting tasks. Promises hold tasks in place where a test needs a
 * known state, and Eventually polls for states that other threads bring about.
 */
#include "pkg/queue/worker_pool.h"
#include "test/support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::queue {
namespace {

using testsupport::Eventually;

using namespace std::chrono_literals;

TEST(WorkerPoolTest, GrowsToTheCapThenQueuesInArrivalOrder) {
  WorkerPool pool({.max_threads = 2, .idle_timeout = 60s});
  // Task 0 holds its thread to the end, so once task 1 is released the
  // waiting tasks run one after another on the other thread, in the order
  // they were taken.
  std::promise<void> release_first;
  std::promise<void> release_second;
  std::shared_future<void> first_released = release_first.get_future().share();
  std::shared_future<void> second_released = release_second.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::mutex mu;
  std::vector<int> order;

  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.Submit([&, i] {
      int now = ++running;
      // Raises the maximum to now. A failed exchange reloads seen, so the loop ends once this
      // value is stored or another thread has stored one at least as high.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      {
        std::lock_guard lock(mu);
        order.push_back(i);
      }
      if (i == 0) first_released.wait();
      if (i == 1) second_released.wait();
      --running;
    }));
  }
  // Both threads are now held by tasks 0 and 1, which leaves 6 - 2 = 4 tasks waiting.
  ASSERT_TRUE(Eventually([&] { return running == 2; }));
  WorkerPool::Stats blocked = pool.stats();
  EXPECT_EQ(blocked.threads, 2u);
  EXPECT_EQ(blocked.waiting, 4u);

  release_second.set_value();
  // One task still running means that only task 0, not yet released, is left.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == 6 && running == 1;
  }));
  // Tasks 2..5 waited and started in the order they arrived.
  std::vector<int> waited(order.begin() + 2, order.end());
  // The first two entries are left out because tasks 0 and 1 start on separate threads and may
  // record themselves in either order.
  EXPECT_EQ(waited, (std::vector<int>{2, 3, 4, 5}));
  release_first.set_value();
  ASSERT_TRUE(Eventually([&] { return running == 0; }));
  EXPECT_EQ(most.load(), 2);
}

TEST(WorkerPoolTest, IdleThreadsEndAndNewOnesComeOnDemand) {
  WorkerPool pool({.max_threads = 4, .idle_timeout = 5ms});
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit([&] { ++done; }));
  ASSERT_TRUE(Eventually([&] { return done == 3 && pool.stats().threads == 0; }));

  // No thread is left in the pool, so this task runs only if Submit starts a new one.
  ASSERT_TRUE(pool.Submit([&] { ++done; }));
  EXPECT_TRUE(Eventually([&] { return done == 4; }));
}

TEST(WorkerPoolTest, StopWaitsForRunningTasksAndDropsWaitingOnes) {
  auto pool = std::make_unique<WorkerPool>(WorkerPoolOptions{.max_threads = 1, .idle_timeout = 60s});
  std::promise<void> started;
  std::atomic<bool> finished{false};
  std::atomic<bool> dropped_ran{false};
  ASSERT_TRUE(pool->Submit([&] {
    started.set_value();
    std::this_thread::sleep_for(20ms);
    finished = true;
  }));
  ASSERT_TRUE(pool->Submit([&] { dropped_ran = true; }));
  // Stop drops tasks that have not started, so the first one must be under way before it is
  // called.
  started.get_future().wait();

  pool->Stop();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(dropped_ran);
  // The stopped pool is still a usable object: it reports its state and refuses tasks, and the
  // Stop in its destructor finds no threads left to join.
  EXPECT_EQ(pool->stats().threads, 0u);
  EXPECT_FALSE(pool->Submit([] {}));
}

}  // namespace
}  // namespace korvane::queue
