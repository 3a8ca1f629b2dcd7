/*
 * Checks what callers may rely on from the error type: an empty error is success, wrapping and
 * joining keep the inner errors findable through errors::Is, and payloads can be fetched by type
 * through errors::As. The two constant errors are shared by the tests as sentinels. StatusPayload
 * exercises the hook that lets a payload match by content.
 */
#include "pkg/errors/error.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

const Error kNotFound("not found");
const Error kOther("other");

struct StatusPayload : errors::Payload {
  explicit StatusPayload(int s) : status(s) {}
  int status;
  bool Matches(const Error& target) const override {
    // A target without a StatusPayload gives null and so no match; otherwise only equal numbers
    // match, 404 with 404 but not with 500.
    auto* other = errors::As<StatusPayload>(target);
    return other != nullptr && other->status == status;
  }
};

TEST(ErrorTest, EmptyIsSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
  // Callers can wrap without checking first, because wrapping a success must not turn it into a
  // failure.
  EXPECT_FALSE(errors::Wrap("x: {}", ok));
  EXPECT_FALSE(errors::Join({Error(), Error()}));
}

TEST(ErrorTest, SentinelsCompareByIdentity) {
  Error same_text("not found");
  EXPECT_FALSE(errors::Is(same_text, kNotFound));
  EXPECT_TRUE(errors::Is(kNotFound, kNotFound));
}

TEST(ErrorTest, WrapKeepsChainAndFormatsText) {
  Error wrapped = errors::Wrap("insert auth code: {}", kNotFound);
  Error twice = errors::Wrap("outer", wrapped);
  EXPECT_EQ(wrapped.message(), "insert auth code: not found");
  EXPECT_EQ(twice.message(), "outer: insert auth code: not found");
  EXPECT_TRUE(errors::Is(twice, kNotFound));
  EXPECT_FALSE(errors::Is(twice, kOther));
}

TEST(ErrorTest, JoinAndWrapAllMatchEveryPart) {
  // The empty error in the middle must leave no blank line in the joined text.
  Error joined = errors::Join({kNotFound, Error(), kOther});
  EXPECT_EQ(joined.message(), "not found\nother");
  EXPECT_TRUE(errors::Is(joined, kNotFound));
  EXPECT_TRUE(errors::Is(joined, kOther));

  Error both = errors::WrapAll("{}: {}", {kNotFound, errors::New("provider said no")});
  EXPECT_EQ(both.message(), "not found: provider said no");
  EXPECT_TRUE(errors::Is(both, kNotFound));
}

TEST(ErrorTest, PayloadsAreFoundAndCanWidenMatching) {
  Error a = errors::WithPayload("a", std::make_shared<StatusPayload>(404));
  Error b = errors::WithPayload("b", std::make_shared<StatusPayload>(404));
  Error c = errors::WithPayload("c", std::make_shared<StatusPayload>(500));
  Error wrapped = errors::Wrap("ctx: {}", a);
  ASSERT_NE(errors::As<StatusPayload>(wrapped), nullptr);
  EXPECT_EQ(errors::As<StatusPayload>(wrapped)->status, 404);
  // b is not in the chain of wrapped, so this match can only come from Matches.
  EXPECT_TRUE(errors::Is(wrapped, b));
  EXPECT_FALSE(errors::Is(wrapped, c));
  EXPECT_EQ(errors::As<StatusPayload>(kNotFound), nullptr);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto parse = [](int v) -> Result<int> {
    if (v < 0) return Fail(kOther);
    return v * 2;
  };
  EXPECT_EQ(parse(2).value(), 4);
  EXPECT_TRUE(errors::Is(parse(-1).error(), kOther));
  EXPECT_EQ(fmt::format("{}", errors::Wrap("x: {}", kOther)), "x: other");
}

}  // namespace
}  // namespace korvane
