/*
 * Runs DecodeJSON on literal request bodies and checks both what lands in the target and which
 * error comes back. Most tests go through a small helper that wraps the body in a POST request and
 * decodes it into a record; that record's Describe pairs JSON keys with members and a rule string.
 * An Error that converts to true means failure, so ASSERT_FALSE around a call asserts success. The
 * last test skips the record and decodes straight into JSON values.
 */
#include "pkg/httpresponse/decode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/http/testing/recorder.h"

namespace korvane::httpresponse {
namespace {

struct Shot {
  std::string name;
  int count = 0;

  // The rule strings are not enforced by decoding: DecodesRecords accepts {"count": 2} although
  // name is marked "required".
  void Describe(auto& fields) {
    fields("name", name, "required");
    fields("count", count, "");
  }
};

struct Order {
  // A non-empty start value tells a member that was left alone from one that was set to an empty
  // string.
  std::string email = "unchanged";
  // The two integer widths give separate range limits: 4294967296 is refused here, while total
  // takes values up to 9223372036854775807.
  int quantity = 0;
  int64_t total = 0;
  double ratio = 0;
  bool gift = false;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  Shot main;
  std::vector<Shot> shots;
  nlohmann::json extra;
  // The key holds capitals on purpose: DecodesRecords sends "displayname", which reaches this
  // member only by ignoring case.
  std::string DisplayName;

  void Describe(auto& fields) {
    fields("email", email, "required,email");
    fields("quantity", quantity, "");
    fields("total", total, "");
    fields("ratio", ratio, "");
    fields("gift", gift, "");
    fields("tags", tags, "");
    fields("note", note, "");
    fields("main", main, "");
    fields("shots", shots, "");
    fields("extra", extra, "");
    fields("DisplayName", DisplayName, "");
  }
};

Error Decode(std::string body, Order& order) {
  return DecodeJSON(http::testing::NewRequest("POST", "/orders", std::move(body)), order);
}

// Covers each kind of member in one body, along with an unknown key, which is skipped without an
// error.
TEST(DecodeJSONTest, DecodesRecords) {
  Order order;
  ASSERT_FALSE(Decode(R"({
      "email": "a@example.com", "quantity": 3, "total": 9007199254740993, "ratio": 0.5, "gift": true,
      "tags": ["x", null, "y"], "note": "ring twice", "main": {"name": "front", "count": 1},
      "shots": [{"name": "a"}, null, {"count": 2}], "extra": {"k": [1, "v"]}, "displayname": "Ann",
      "unknown": {"ignored": true}})",
                      order));
  EXPECT_EQ(order.email, "a@example.com");
  EXPECT_EQ(order.quantity, 3);
  // 9007199254740993 is 2^53 + 1. A double would round it to 9007199254740992, so this fails if
  // integers are ever read through floating point.
  EXPECT_EQ(order.total, 9007199254740993);
  EXPECT_EQ(order.ratio, 0.5);
  EXPECT_TRUE(order.gift);
  // A null element keeps its place in the list as a default value, so later elements do not shift
  // forward.
  EXPECT_EQ(order.tags, (std::vector<std::string>{"x", "", "y"}));
  EXPECT_EQ(order.note, "ring twice");
  EXPECT_EQ(order.main.name, "front");
  // ASSERT rather than EXPECT, because the lines below index into the list and need three
  // elements.
  ASSERT_EQ(order.shots.size(), 3u);
  EXPECT_EQ(order.shots[0].name, "a");
  EXPECT_EQ(order.shots[1].name, "");
  EXPECT_EQ(order.shots[2].count, 2);
  EXPECT_EQ(order.extra, nlohmann::json::parse(R"({"k":[1,"v"]})"));
  EXPECT_EQ(order.DisplayName, "Ann");
}

// "EMAIL" and "email" both fit the email member, and the exact spelling wins. "Quantity" has no
// exact counterpart, so it falls back to the match that ignores case.
TEST(DecodeJSONTest, KeysMatchExactlyBeforeIgnoringCase) {
  Order order;
  ASSERT_FALSE(Decode(R"({"EMAIL": "folded", "email": "exact", "Quantity": 2})", order));
  EXPECT_EQ(order.email, "exact");
  EXPECT_EQ(order.quantity, 2);
}

TEST(DecodeJSONTest, AbsentAndNullLeaveMembersUntouched) {
  Order order;
  order.quantity = 7;
  ASSERT_FALSE(Decode(R"({"email": null, "note": null})", order));
  EXPECT_EQ(order.email, "unchanged");
  EXPECT_EQ(order.quantity, 7);
  EXPECT_FALSE(order.note.has_value());
  // A body that is just null succeeds too and changes nothing, like null for a single key.
  ASSERT_FALSE(Decode("null", order));
  EXPECT_EQ(order.email, "unchanged");
}

// Reading stops after the first complete value, so what follows may be a second value or no JSON
// at all.
TEST(DecodeJSONTest, OnlyTheFirstValueIsRead) {
  Order order;
  ASSERT_FALSE(Decode(R"({"email":"first"} {"email":"second"})", order));
  EXPECT_EQ(order.email, "first");
  ASSERT_FALSE(Decode(R"({"email":"again"} trailing garbage)", order));
  EXPECT_EQ(order.email, "again");
}

TEST(DecodeJSONTest, InvalidUTF8InStringsIsReplaced) {
  Order order;
  // The byte E9 announces a three-byte UTF-8 sequence, but a quote follows. That one byte becomes
  // U+FFFD (EF BF BD) and the string still ends at its quote.
  ASSERT_FALSE(Decode("{\"email\": \"caf\xE9\"}", order));
  EXPECT_EQ(order.email, "caf\xEF\xBF\xBD");
}

TEST(DecodeJSONTest, UnpairedSurrogateEscapesBecomeReplacementCharacters) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    std::string body;
    std::string email;
  };
  const std::vector<Case> cases = {
      {R"({"email":"a\ud800b"})", "a" + kReplacement + "b"},
      {R"({"email":"a\udc00"})", "a" + kReplacement},
      {R"({"email":"\ud800\u0041"})", kReplacement + "A"},
      {R"({"email":"\uD83D\uDE00"})", "\xF0\x9F\x98\x80"},                    // a proper pair
      {R"({"email":"\ud800\ud83d\ude00"})", kReplacement + "\xF0\x9F\x98\x80"},  // lone, then a pair
      {R"({"email":"\\ud800"})", "\\ud800"},                                  // an escaped backslash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Order order;
    ASSERT_FALSE(Decode(c.body, order));
    EXPECT_EQ(order.email, c.email);
  }
}

TEST(DecodeJSONTest, EmptyAndInvalidBodies) {
  struct Case {
    std::string body;
    Error want;
    std::string mentions;  // part of the decoder's message
  };
  // The numbers sit just outside their types: 4294967296 is 2^32, too large for a 32-bit int;
  // 9223372036854775808 is 2^63, one more than int64_t holds; and 1e400 exceeds the range of a
  // double. Nested failures name the full path with zero-based indexes, as in shots[1].count. A
  // body of whitespace alone counts as empty, not as invalid.
  const std::vector<Case> cases = {
      {"", ErrEmptyBody, ""},
      {" \r\n\t ", ErrEmptyBody, ""},
      {R"({"email": "a@example.com")", ErrInvalidJSON, "unexpected end of input"},
      {R"({"email" "x"})", ErrInvalidJSON, "syntax error"},
      {R"({"quantity": "ten"})", ErrInvalidJSON, "string into field quantity"},
      {R"({"quantity": 1.5})", ErrInvalidJSON, "field quantity"},
      {R"({"quantity": 4294967296})", ErrInvalidJSON, "field quantity"},
      {R"({"total": 9223372036854775808})", ErrInvalidJSON, "field total"},
      {R"({"gift": "yes"})", ErrInvalidJSON, "field gift"},
      {R"({"tags": "x"})", ErrInvalidJSON, "field tags"},
      {R"({"tags": ["x", 1]})", ErrInvalidJSON, "field tags[1]"},
      {R"({"main": []})", ErrInvalidJSON, "field main"},
      {R"({"shots": [{"name": "a"}, {"count": "2"}]})", ErrInvalidJSON, "field shots[1].count"},
      {R"({"ratio": 1e400})", ErrInvalidJSON, "1e400"},
      {R"(["not", "an", "object"])", ErrInvalidJSON, "array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A fresh record per case keeps members set before one failure from reaching the next case.
    Order order;
    Error err = Decode(c.body, order);
    ASSERT_TRUE(err);
    EXPECT_TRUE(errors::Is(err, c.want)) << err.message();
    if (c.want == ErrInvalidJSON) {
      EXPECT_TRUE(err.message().starts_with("invalid JSON: ")) << err.message();
      EXPECT_NE(err.message().find(c.mentions), std::string::npos) << err.message();
      // The JSON library starts its exception texts with "[json.exception"; that prefix must not
      // show up in the message.
      EXPECT_EQ(err.message().find("[json.exception"), std::string::npos) << err.message();
    } else {
      EXPECT_EQ(err.message(), "request body is empty");
    }
  }
}

TEST(DecodeJSONTest, FreeFormTargets) {
  nlohmann::json value;
  ASSERT_FALSE(DecodeJSON(http::testing::NewRequest("POST", "/", R"({"b": 1, "a": [true]} {"c": 2})"), value));
  // nlohmann::json compares objects without regard to the key order in the text. The second value
  // in the body, {"c": 2}, is ignored here as well.
  EXPECT_EQ(value, nlohmann::json::parse(R"({"a": [true], "b": 1})"));

  nlohmann::ordered_json ordered;
  ASSERT_FALSE(DecodeJSON(http::testing::NewRequest("POST", "/", R"({"b": 1, "a": 2})"), ordered));
  // Comparing the dumped text, not the value, is what proves that "b" stays ahead of "a".
  EXPECT_EQ(ordered.dump(), R"({"b":1,"a":2})");

  EXPECT_TRUE(errors::Is(DecodeJSON(http::testing::NewRequest("POST", "/", "  "), value), ErrEmptyBody));
  // Nesting is bounded rather than built without limit.
  std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // 20000 nested arrays have to come back as an ordinary error instead of exhausting the stack.
  Error err = DecodeJSON(http::testing::NewRequest("POST", "/", deep), value);
  EXPECT_TRUE(errors::Is(err, ErrInvalidJSON));
  EXPECT_EQ(err.message(), "invalid JSON: exceeded max depth");
}

}  // namespace
}  // namespace korvane::httpresponse
