/*
 * Pins down rules of the domain types that callers rely on: when sessions and codes stop being
 * valid, what a new user starts with, how wrapped errors are recognised and how a persona is
 * written as JSON. The tests pass times in explicitly, so none of them waits on the clock.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/korvane/internal/domain/auth_code.h"
#include "services/korvane/internal/domain/errors.h"
#include "services/korvane/internal/domain/persona.h"
#include "services/korvane/internal/domain/session.h"
#include "services/korvane/internal/domain/user.h"

namespace korvane::domain {
namespace {

using std::chrono::seconds;

TEST(DomainTest, SessionAndCodeExpireAtTheExactInstant) {
  Time expiry = SystemNow();
  Session session{.expires_at = expiry};
  AuthCode code{.expires_at = expiry};
  EXPECT_TRUE(session.IsActive(expiry - std::chrono::microseconds(1)));
  EXPECT_FALSE(session.IsActive(expiry));
  EXPECT_TRUE(code.IsValid(expiry - std::chrono::microseconds(1)));
  EXPECT_FALSE(code.IsValid(expiry));

  // Both marks lie 10 seconds before the expiry, yet the checks ask about 20 seconds before it.
  // The answer is still no: a mark counts by being present, whatever its time.
  session.revoked_at = expiry - seconds(10);
  code.used_at = expiry - seconds(10);
  EXPECT_FALSE(session.IsActive(expiry - seconds(20)));
  EXPECT_FALSE(code.IsValid(expiry - seconds(20)));
}

TEST(DomainTest, NewUserIsActiveUnverifiedWithOnlyTheUserRole) {
  Time now = SystemNow();
  User user = NewUser(UserID("usr_1"), "a@example.com", "Ann", now);
  EXPECT_EQ(user.roles, std::vector<std::string>{"user"});
  EXPECT_FALSE(user.email_verified);
  EXPECT_EQ(user.status, kUserActive);
  EXPECT_EQ(user.created_at, now);
  EXPECT_EQ(user.updated_at, now);
}

TEST(DomainTest, WrappedWeakPasswordKeepsItsIdentity) {
  Error reason = errors::New("password must be at most 72 characters");
  // Wrapping several errors keeps each one findable with errors::Is, while the format fills in
  // their messages in order.
  Error err = errors::WrapAll("{}: {}", {ErrWeakPassword, reason});
  EXPECT_TRUE(errors::Is(err, ErrWeakPassword));
  EXPECT_TRUE(errors::Is(err, reason));
  EXPECT_EQ(err.message(), "password does not meet requirements: password must be at most 72 characters");
}

TEST(DomainTest, PersonaJSONDistinguishesUnsetAndEmptyLists) {
  // tags is set but empty and becomes [], while the unset URL lists become null. The spec is
  // embedded as a JSON object, not as a quoted string, and 1735689600 is 2025-01-01T00:00:00Z.
  Persona persona{.id = PersonaID("p1"), .name = "Ava", .handle = "ava", .tags = std::vector<std::string>{},
                  .spec_json = R"({"a":1})", .status = kPersonaPending,
                  .created_at = Time(seconds(1735689600))};
  auto json = PersonaToJSON(persona);
  EXPECT_EQ(json.dump(),
            R"({"id":"p1","name":"Ava","handle":"ava","gender":"","description":"","tags":[],"spec_json":{"a":1},)"
            R"("image_urls":null,"video_urls":null,"status":"pending","created_at":"2025-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace korvane::domain
