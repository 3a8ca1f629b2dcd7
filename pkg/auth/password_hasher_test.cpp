#include "pkg/auth/password_hasher.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvane::auth {
namespace {

constexpr int kTestCost = 4;  // the least bcrypt accepts

// Callers on many threads share two hashing threads and each gets its own
// answer; the answers are what HashPassword and CheckPassword give.
TEST(PasswordHasherTest, ConcurrentCallersEachGetTheirOwnAnswer) {
  PasswordHasher hasher({.threads = 2, .nice = 0});
  std::atomic<int> wrong = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&, i] {
      const std::string password = "Password" + std::to_string(i);
      Result<std::string> hash = hasher.Hash(password, kTestCost);
      if (!hash || !CheckPassword(password, *hash)) ++wrong;
      if (!hash || !hasher.Check(password, *hash) || hasher.Check(password + "x", *hash)) ++wrong;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(hasher.Check("Password1", ""));
  Result<std::string> too_long = hasher.Hash(std::string(kMaxPasswordLength + 1, 'a'), kTestCost);
  EXPECT_FALSE(too_long);
}

// The nice values of this process's threads, from /proc.
std::vector<int> ThreadNiceValues() {
  std::vector<int> values;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which ends at the last ')': state is
    // field 3 and nice field 19.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
      if (i == 19) values.push_back(std::stoi(field));
    }
  }
  return values;
}

// The hashing threads step back; the caller's thread keeps its priority.
TEST(PasswordHasherTest, HashesAtALowerPriorityThanTheCaller) {
  const int caller_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (caller_nice > 14) GTEST_SKIP() << "already at nice " << caller_nice;
  PasswordHasher hasher({.threads = 1, .nice = 5});
  ASSERT_TRUE(hasher.Hash("Password1", kTestCost));  // the thread has lowered itself by now
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), caller_nice);
  const std::vector<int> nice = ThreadNiceValues();
  EXPECT_EQ(std::count(nice.begin(), nice.end(), caller_nice + 5), 1) << "one hashing thread at nice " << caller_nice + 5;
}

}  // namespace
}  // namespace korvane::auth
