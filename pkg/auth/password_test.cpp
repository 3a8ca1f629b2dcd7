/*
 * Checks the strength rule against a table of passwords, then the form, salt, cost and input
 * limits of the hashes. Most hashes use cost 4 to keep the run short; one test leaves the cost out
 * to pin the default.
 */
#include <string>

#include <gtest/gtest.h>

#include "pkg/auth/errors.h"
#include "pkg/auth/password.h"

namespace korvane::auth {
namespace {

TEST(PasswordStrengthTest, LengthInBytesThenCharacterClasses) {
  struct Case {
    std::string password;
    Error want;
  };
  // C7 85 decodes to (7 << 6) | 5 = 0x1C5, a title-case letter, so that row has no uppercase one.
  // EF BC 91 decodes to 0xFF11, which counts as the digit.
  const Case cases[] = {
      {"Abc1234", ErrPasswordTooShort},            // all classes, seven bytes
      {"A1" + std::string(71, 'a'), ErrPasswordTooLong},  // 73 bytes
      {"A1" + std::string(70, 'a'), Error()},      // 72 bytes
      {"abcdefgh1", ErrPasswordWeak},              // no uppercase
      {"ABCDEFGH1", ErrPasswordWeak},              // no lowercase
      {"Abcdefghi", ErrPasswordWeak},              // no digit
      {"\xC3\x84\xC3\xB6\xC3\xBC\xD9\xA3", Error()},  // Ä ö ü and Arabic-Indic three: eight bytes, four characters
      {"\xC7\x85" "bcdefg1", ErrPasswordWeak},     // title-case letter is not uppercase
      {"Abcdefg\xFF" "1", Error()},                // invalid byte is ignored, not fatal
      {"Abcdefg\xEF\xBC\x91", Error()},            // fullwidth digit one
  };
  for (const auto& c : cases) {
    Error got = ValidatePasswordStrength(c.password);
    EXPECT_EQ(got, c.want) << c.password << " -> " << got.message();
  }
}

TEST(PasswordHashTest, HashesInStandardFormAndChecks) {
  auto hash = HashPassword("Correct1horse", 4);
  ASSERT_TRUE(hash) << hash.error().message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2b$04$");
  EXPECT_TRUE(CheckPassword("Correct1horse", *hash));
  EXPECT_FALSE(CheckPassword("Correct1hors", *hash));
  EXPECT_FALSE(CheckPassword("Correct1horse", ""));
  EXPECT_FALSE(CheckPassword("Correct1horse", "not a hash"));

  auto again = HashPassword("Correct1horse", 4);
  ASSERT_TRUE(again);
  EXPECT_NE(*hash, *again) << "each hash has a fresh salt";
}

TEST(PasswordHashTest, ProductionCostIsTwelve) {
  auto hash = HashPassword("Correct1horse");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->substr(0, 7), "$2b$12$");
}

TEST(PasswordHashTest, RefusesWhatBcryptWouldTruncate) {
  std::string long_password(73, 'a');
  EXPECT_FALSE(HashPassword(long_password, 4));
  auto hash = HashPassword(long_password.substr(0, 72), 4);
  ASSERT_TRUE(hash);
  // The first 72 bytes are the ones that were hashed, so only the length check in CheckPassword
  // keeps this from matching.
  EXPECT_FALSE(CheckPassword(long_password, *hash)) << "the 73rd byte must not be ignored";
  // The explicit length 8 keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "Abc".
  EXPECT_FALSE(HashPassword(std::string("Abc\0def1", 8), 4));
}

}  // namespace
}  // namespace korvane::auth
