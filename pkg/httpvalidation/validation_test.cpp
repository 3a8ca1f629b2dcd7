/*
 * Exercises validation from a described record through to the finished details. Single-rule cases
 * go through OneField, whose rule string is chosen at run time; DetailFor validates it and
 * MessageFor reduces the result to its message. Larger records check field order, nesting and
 * paths, and the remaining tests cover tag mistakes, JSON output and use from several threads. The
 * expected texts are compared in full, so a change of wording in Message fails here.
 */
#include "pkg/httpvalidation/validation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::httpvalidation {
namespace {

// A record with one field named "name" whose rules are chosen per case.
template <class T>
struct OneField {
  // Value and rules sit side by side so that Describe can pass on rules picked per case, where the
  // other records here use literals.
  T value;
  std::string rules;
  void Describe(auto& fields) { fields("name", value, rules); }
};

// The single detail, {"", ""} when the value passes.
template <class T>
ValidationDetail DetailFor(T value, std::string rules) {
  // ValidateStruct takes its argument by non-const reference, so the record needs a name and can't
  // be a temporary.
  OneField<T> record{std::move(value), std::move(rules)};
  std::vector<ValidationDetail> details = ValidateStruct(record);
  if (details.empty()) return {};
  // A single field stops at its first failed rule, so more than one detail would be a defect. The
  // empty case has already returned, which keeps details[0] in range even though EXPECT_EQ doesn't
  // stop the function.
  EXPECT_EQ(details.size(), 1u);
  return details[0];
}

// The message of the single failure of the field, "" when the value passes.
template <class T>
std::string MessageFor(T value, std::string rules) {
  ValidationDetail detail = DetailFor(std::move(value), std::move(rules));
  // A passing value has an empty field name, so the name is checked just for failures. A tag
  // mistake would report "unknown" and fail this check, so it can't pass for an ordinary rule
  // failure.
  if (!detail.message.empty()) {
    EXPECT_EQ(detail.field, "name");
  }
  return detail.message;
}

// A row holds the whole expected message, which pins both the rule that fired and its wording.
struct TextCase {
  const char* value;
  const char* rules;
  const char* want;  // "" when the value passes
};

TEST(ValidationTest, TextRules) {
  const TextCase cases[] = {
      {"", "required", "name is required"},
      {"x", "required", ""},
      {"", "required,email", "name is required"},  // only the first failure
      {"", "omitempty,email", ""},
      {"x", "omitempty,email", "name must be a valid email address"},
      // email
      {"a.b+tag@mail.example.co.uk", "email", ""},
      {"\u00fc@ex\u00e4mple.de", "email", ""},
      {"x", "email", "name must be a valid email address"},
      {"a@localhost", "email", "name must be a valid email address"},
      {"a b@example.com", "email", "name must be a valid email address"},
      {"a..b@example.com", "email", "name must be a valid email address"},
      {".a@example.com", "email", "name must be a valid email address"},
      {"a@b@example.com", "email", "name must be a valid email address"},
      {"a@-example.com", "email", "name must be a valid email address"},
      {"a@example..com", "email", "name must be a valid email address"},
      {"a@example.com ", "email", "name must be a valid email address"},
      // lengths count characters, not bytes
      {"abc", "min=8", "name must be at least 8 characters"},
      {"h\u00e9llo", "max=5", ""},
      {"h\u00e9llo!", "max=5", "name must be at most 5 characters"},
      {"12345", "len=6", "name must be exactly 6 characters"},
      {"123456", "len=6", ""},
      {"ab", "gt=2", "name must be greater than 2"},
      {"ab", "gte=2", ""},
      {"ab", "lt=2", "name must be less than 2"},
      {"abc", "lte=2", "name must be less than or equal to 2"},
      // oneof keeps its blanks in the message
      {"man", "required,oneof=woman man non_binary", ""},
      {"other", "required,oneof=woman man non_binary", "name must be one of: woman man non_binary"},
      {"dark blue", "oneof='dark blue' red", ""},
      {"dark", "oneof='dark blue' red", "name must be one of: 'dark blue' red"},
      // url
      {"https://example.com/a?b=c#d", "url", ""},
      {"http://user:pw@[::1]:8080/x", "url", ""},
      {"mailto:someone@example.com", "url", ""},
      {"file:///tmp/x", "url", ""},
      {"example.com", "url", "name must be a valid URL"},
      {"/relative/path", "url", "name must be a valid URL"},
      {"http://", "url", "name must be a valid URL"},
      {"http://host:80a/", "url", "name must be a valid URL"},
      {"http://exa mple.com", "url", "name must be a valid URL"},
      {"1http://example.com", "url", "name must be a valid URL"},
      // uuid in its four forms
      {"f47ac10b-58cc-4372-a567-0e02b2c3d479", "uuid", ""},
      {"URN:UUID:F47AC10B-58CC-4372-A567-0E02B2C3D479", "uuid", ""},
      {"{f47ac10b-58cc-4372-a567-0e02b2c3d479}", "uuid", ""},
      {"f47ac10b58cc4372a5670e02b2c3d479", "uuid", ""},
      {"", "uuid", "name must be a valid UUID"},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d47", "uuid", "name must be a valid UUID"},
      {"f47ac10b58cc-4372-a567-0e02b2c3d4790", "uuid", "name must be a valid UUID"},
      {"g47ac10b-58cc-4372-a567-0e02b2c3d479", "uuid", "name must be a valid UUID"},
      {"{f47ac10b-58cc-4372-a567-0e02b2c3d479", "uuid", "name must be a valid UUID"},
      {"", "uuid_or_empty", ""},
      {"f47ac10b-58cc-4372-a567-0e02b2c3d479", "uuid_or_empty", ""},
      {"nope", "uuid_or_empty", "name must be a valid UUID or empty"},
      // phone and e164
      {"+14155552671", "phone", ""},
      {"12345", "phone", ""},
      {"+1234", "phone", "name must be a valid phone number in E.164 format"},
      {"0123456", "phone", "name must be a valid phone number in E.164 format"},
      {"+1234567890123456", "phone", "name must be a valid phone number in E.164 format"},
      {"+14155552671\n", "phone", "name must be a valid phone number in E.164 format"},
      {"+14155552671", "e164", ""},
      {"14155552671", "e164", "name must be a valid phone number in E.164 format"},
      // slug and hex_color
      {"my-slug-2", "slug", ""},
      {"My-slug", "slug", "name must be a valid slug (lowercase letters, numbers, hyphens)"},
      {"a--b", "slug", "name must be a valid slug (lowercase letters, numbers, hyphens)"},
      {"-a", "slug", "name must be a valid slug (lowercase letters, numbers, hyphens)"},
      {"#abc", "hex_color", ""},
      {"#AABBCC", "hex_color", ""},
      {"#AABBCCDD", "hex_color", ""},
      {"#abcd", "hex_color", "name must be a valid hex color code"},
      {"abc", "hex_color", "name must be a valid hex color code"},
      // character classes
      {"abcXYZ", "alpha", ""},
      {"ab1", "alpha", "name must contain only alphabetic characters"},
      {"ab1", "alphanum", ""},
      {"ab-1", "alphanum", "name must contain only alphanumeric characters"},
      {"-1.5", "numeric", ""},
      {"1e3", "numeric", "name must be numeric"},
      {"", "numeric", "name must be numeric"},
      // datetime
      {"2024-02-29", "datetime=2006-01-02", ""},
      {"2023-02-29", "datetime=2006-01-02", "name must be a valid datetime in format 2006-01-02"},
  };
  // The value is converted to std::string because a bare const char* would make T a pointer type.
  for (const TextCase& c : cases) {
    EXPECT_EQ(MessageFor(std::string(c.value), c.rules), c.want) << "\"" << c.value << "\" " << c.rules;
  }
}

// The same rule names read differently by kind: numbers compare by value and lists by entry count.
// Zero, false and an empty list count as missing for "required".
TEST(ValidationTest, NumbersBooleansAndListsAreJudgedByValueOrCount) {
  EXPECT_EQ(MessageFor(0, "required"), "name is required");
  EXPECT_EQ(MessageFor(0, "min=1"), "name must be at least 1");
  EXPECT_EQ(MessageFor(11, "max=10"), "name must be at most 10");
  EXPECT_EQ(MessageFor(4, "len=3"), "name must have exactly 3 items");
  EXPECT_EQ(MessageFor(0, "gt=0"), "name must be greater than 0");
  EXPECT_EQ(MessageFor(-1, "gte=0"), "name must be greater than or equal to 0");
  // The parameter is a blank-separated list, and an integer field passes when it equals one of the
  // entries.
  EXPECT_EQ(MessageFor(int64_t{2}, "oneof=1 2 3"), "");
  EXPECT_EQ(MessageFor(4, "oneof=1 2 3"), "name must be one of: 1 2 3");
  EXPECT_EQ(MessageFor(12345, "numeric"), "");
  // A floating-point field takes a fractional limit, whereas a text field needs an integer one, as
  // the tag mistakes test shows with min=abc.
  EXPECT_EQ(MessageFor(0.25, "min=0.5"), "name must be at least 0.5");
  EXPECT_EQ(MessageFor(0.75, "min=0.5,lt=1"), "");
  EXPECT_EQ(MessageFor(false, "required"), "name is required");
  EXPECT_EQ(MessageFor(true, "required"), "");

  using List = std::vector<std::string>;
  EXPECT_EQ(MessageFor(List{"a", "b", "c", "d", "e"}, "max=3"), "name must be at most 3");
  // "required" fails first and ends the rules, so min=1 adds no second message.
  EXPECT_EQ(MessageFor(List{}, "required,min=1"), "name is required");
  EXPECT_EQ(MessageFor(List{"a"}, "len=2"), "name must have exactly 2 items");
  // An empty list meets omitempty before min=2, which is therefore not reached. With the rules in
  // the other order, min would be checked and fail.
  EXPECT_EQ(MessageFor(List{}, "omitempty,min=2"), "");
}

// An optional separates "not sent" from "sent but empty", so a present zero or empty text
// satisfies "required", unlike the plain values in the test above.
TEST(ValidationTest, OptionalsAndJsonValuesAnswerRequiredByPresence) {
  using Text = std::optional<std::string>;
  EXPECT_EQ(MessageFor(Text{}, "required"), "name is required");
  EXPECT_EQ(MessageFor(Text{}, "min=3,email"), "");  // absent: only required applies
  EXPECT_EQ(MessageFor(Text{""}, "required"), "");   // present, even though empty
  EXPECT_EQ(MessageFor(Text{"ab"}, "min=3"), "name must be at least 3 characters");
  // omitempty skips an optional only when it is absent. This one is present with zero characters,
  // so min=3 still runs and fails.
  EXPECT_EQ(MessageFor(Text{""}, "omitempty,min=3"), "name must be at least 3 characters");
  EXPECT_EQ(MessageFor(std::optional<int>{0}, "required,max=5"), "");

  // A default-constructed json is null, which JsonFieldValue maps to an absent value.
  EXPECT_EQ(MessageFor(nlohmann::json(), "required"), "name is required");
  EXPECT_EQ(MessageFor(nlohmann::json("x"), "email"), "name must be a valid email address");
  // A JSON array is judged as a list, so three entries break max=2.
  EXPECT_EQ(MessageFor(nlohmann::json::parse("[1,2,3]"), "max=2"), "name must be at most 2");
  // The parser stores 7 as an unsigned number, and JsonFieldValue turns it into an ordinary
  // integer that oneof can match.
  EXPECT_EQ(MessageFor(nlohmann::json::parse("7"), "oneof=5 7"), "");
}

// The capital in "DisplayName" is deliberate test data: the detail's field is lower-cased while
// the message and the path keep the capital.
struct Profile {
  std::string DisplayName;
  std::string bio;
  void Describe(auto& fields) {
    fields("DisplayName", DisplayName, "required");
    fields("bio", bio, "max=5");
  }
};

struct Shot {
  std::string label;
  void Describe(auto& fields) { fields("label", label, "required"); }
};

// Combines plain fields, rules that refer to a sibling field, a nested record, an optional record
// and a list of records. The order of the calls in Describe decides the order of the reported
// details.
struct SignUp {
  std::string email;
  std::string password;
  std::string confirm;
  std::string old_password;
  Profile profile;
  std::optional<Profile> extra;
  std::vector<Shot> shots;
  void Describe(auto& fields) {
    fields("email", email, "required,email");
    fields("password", password, "required,min=8");
    // The parameter of eqfield and nefield is the described name of another field in the same
    // record, so renaming "password" means changing these rules as well.
    fields("confirm", confirm, "eqfield=password");
    fields("old_password", old_password, "nefield=password");
    fields("profile", profile, "");
    fields("extra", extra, "");
    fields("shots", shots, "required,min=1,max=20");
  }
};

// Starts from a record that passes, then breaks one list entry, and finally breaks every field at
// once to check the order.
TEST(ValidationTest, RecordReportsEachFailingFieldInOrder) {
  SignUp valid{.email = "a@example.com",
               .password = "longenough",
               .confirm = "longenough",
               .old_password = "different",
               .profile = {.DisplayName = "Ann", .bio = ""},
               .extra = std::nullopt,
               .shots = {Shot{.label = "front"}}};
  EXPECT_TRUE(ValidateStruct(valid).empty());

  // Each entry of a list of records is validated as its own record.
  SignUp bad_entry = valid;
  // The second Shot has no label. Its detail is just "label", so the client can't tell from it
  // which entry failed.
  bad_entry.shots = {Shot{.label = "front"}, Shot{}};
  EXPECT_EQ(ValidateStruct(bad_entry), (std::vector<ValidationDetail>{{"label", "label is required"}}));

  // Each value breaks a chosen rule: "abc" has 3 of 8 characters, "abd" differs from the password,
  // old_password repeats it, and "too long" has 8 characters against a limit of 5. The optional
  // profile is present, so its empty name is reported too.
  SignUp invalid{.email = "x",
                 .password = "abc",
                 .confirm = "abd",
                 .old_password = "abc",
                 .profile = {.DisplayName = "", .bio = "too long"},
                 .extra = Profile{.DisplayName = "", .bio = ""},
                 .shots = {}};
  // Nested failures stand where their parent field was described, before the fields that follow
  // it. The two displayName rows are equal because a detail keeps just the last path segment. The
  // empty shots list reports "required" and not min=1.
  std::vector<ValidationDetail> want{
      {"email", "email must be a valid email address"},
      {"password", "password must be at least 8 characters"},
      {"confirm", "confirm must equal password"},
      {"old_password", "old_password must not equal password"},
      {"displayName", "DisplayName is required"},
      {"bio", "bio must be at most 5 characters"},
      {"displayName", "DisplayName is required"},
      {"shots", "shots is required"},
  };
  EXPECT_EQ(ValidateStruct(invalid), want);

  // The raw failures keep the full path, which tells the two DisplayName entries apart. Counting
  // from zero, email to old_password take 0 to 3, profile takes 4 and 5, and extra takes 6.
  Result<std::vector<FieldError>> raw = Validator().Validate(invalid);
  // ASSERT ends the test on an error outcome, since dereferencing it below would be invalid.
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ((*raw)[4].path, "profile.DisplayName");
  EXPECT_EQ((*raw)[6].path, "extra.DisplayName");
}

// A mistake in a tag belongs to the program and not to the request, so it replaces the list of
// failures with one "unknown" detail. DetailFor is used because MessageFor insists on the field
// "name".
TEST(ValidationTest, MistakesInTagsAndNonRecordsGiveOneUnknownDetail) {
  struct Case {
    const char* rules;
    const char* message;
  };
  // The expected text quotes the field and its whole tag before the cause, so the faulty rule can
  // be found in a record with many fields.
  const Case cases[] = {
      {"required,bogus", "validation: field \"name\", tag \"required,bogus\": unknown rule \"bogus\""},
      {"min=abc", "validation: field \"name\", tag \"min=abc\": rule \"min\" needs an integer parameter, got \"abc\""},
      {"max", "validation: field \"name\", tag \"max\": rule \"max\" needs a parameter"},
      {"required,,email", "validation: field \"name\", tag \"required,,email\": empty rule"},
      {"eqfield=missing",
       "validation: field \"name\", tag \"eqfield=missing\": rule \"eqfield\" names no field of the record"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetailFor(std::string("value"), c.rules), (ValidationDetail{"unknown", c.message})) << c.rules;
  }
  // A mistake is found even when the value would skip the rule.
  EXPECT_EQ(DetailFor(std::optional<std::string>{}, "bogus").message,
            "validation: field \"name\", tag \"bogus\": unknown rule \"bogus\"");
  // The tag itself is well formed here. The mistake lies in pairing min with a boolean, which
  // shows up only once the rule is checked against the value.
  EXPECT_EQ(DetailFor(true, "min=1").message,
            "validation: field \"name\", tag \"min=1\": rule \"min\" does not apply to a boolean");

  // An int has no described fields, so the overload for other types is chosen and returns its
  // fixed error.
  int not_a_record = 3;
  std::vector<ValidationDetail> details = ValidateStruct(not_a_record);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].field, "unknown");
  EXPECT_EQ(details[0].message, "validation: value is not a request record");
}

TEST(ValidationTest, DetailJsonKeepsFieldThenMessage) {
  // ordered_json keeps the order in which to_json assigns the keys, so this catches a swap that
  // the sorted plain json would hide.
  nlohmann::ordered_json ordered = ValidationDetail{"email", "email is required"};
  EXPECT_EQ(ordered.dump(), R"({"field":"email","message":"email is required"})");
  nlohmann::json plain = std::vector<ValidationDetail>{{"a", "b"}};
  EXPECT_EQ(plain.dump(), R"([{"field":"a","message":"b"}])");
}

TEST(ValidationTest, SharedValidatorIsSafeAcrossThreads) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, and a thread writes just its own slot,
  // so no lock is needed.
  std::vector<size_t> failures(4);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 200; ++i) {
        // The record is local to the iteration, which leaves the validator as the shared object
        // under test. "+12" satisfies "required" but is too short for "phone", so an iteration
        // adds exactly one failure.
        OneField<std::string> record{"+12", "required,phone"};
        failures[t] += ValidateStruct(record).size();
      }
    });
  }
  // Joining first ensures that the counters are final and visible to this thread when they are
  // compared: 200 iterations with one failure give 200 per slot.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, (std::vector<size_t>{200, 200, 200, 200}));
  // Two calls must give the same address, which shows that the validator isn't rebuilt per call.
  EXPECT_EQ(&Validator(), &Validator());
}

}  // namespace
}  // namespace korvane::httpvalidation
