/*
 * Checks HTTPError values as callers see them: the status and code each tested constructor gives,
 * matching by status, copying with a new cause or details, and the choice of an answer. The tests
 * read the payload through AsHTTPError and the full text through the Error's message(), since the
 * two differ once a cause is attached. They also look at the source error after a copy, to show
 * that it was not modified.
 */
#include "pkg/httperror/http_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace korvane::httperror {
namespace {

// A plain error without an HTTPError, used both as a cause and as the case where no HTTPError can
// be found.
const Error kStorageDown("storage down");

TEST(HTTPErrorTest, ConstructorsUseTheVocabulary) {
  struct Case {
    std::function<Error(std::string)> make;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {BadRequest, 400, "BAD_REQUEST"},
      {Validation, 400, "VALIDATION_ERROR"},
      {Unauthorized, 401, "UNAUTHORIZED"},
      {Forbidden, 403, "FORBIDDEN"},
      {NotFound, 404, "NOT_FOUND"},
      {Conflict, 409, "CONFLICT"},
      {UnprocessableEntity, 422, "UNPROCESSABLE_ENTITY"},
      {Internal, 500, "INTERNAL_ERROR"},
  };
  for (const Case& c : cases) {
    // Names the failing row by its code, as every row runs through the same checks.
    SCOPED_TRACE(c.code);
    Error err = c.make("something went wrong");
    const HTTPError* http = AsHTTPError(err);
    // A fatal check, because the lines below dereference the pointer.
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status(), c.status);
    EXPECT_EQ(http->code(), c.code);
    EXPECT_EQ(http->message(), "something went wrong");
    EXPECT_EQ(http->details(), nullptr);
    // Without a cause the Error's text equals the client message.
    EXPECT_EQ(err.message(), "something went wrong");
  }
}

TEST(HTTPErrorTest, MatchesAnyHTTPErrorWithTheSameStatus) {
  Error job_missing = NotFound("job not found");
  EXPECT_TRUE(errors::Is(job_missing, NotFound("user not found")));
  // Code and message both differ here; the shared 404 is enough.
  EXPECT_TRUE(errors::Is(job_missing, New(404, "GONE", "whatever")));
  // Wrapping is allowed on either side: here the error is wrapped, in the next check the target
  // is.
  EXPECT_TRUE(errors::Is(errors::Wrap("get job: {}", job_missing), NotFound("x")));
  EXPECT_TRUE(errors::Is(job_missing, errors::Wrap("lookup: {}", NotFound("x"))));
  EXPECT_TRUE(errors::Is(Validation("validation failed"), BadRequest("bad")));
  EXPECT_FALSE(errors::Is(job_missing, BadRequest("bad")));
  EXPECT_FALSE(errors::Is(job_missing, kStorageDown));
  EXPECT_EQ(AsHTTPError(kStorageDown), nullptr);
}

TEST(HTTPErrorTest, WithCauseCopiesAndKeepsTheCauseMatchable) {
  Error base = Internal("could not save");
  Error caused = WithCause(base, kStorageDown);

  EXPECT_EQ(caused.message(), "could not save: storage down");
  EXPECT_TRUE(errors::Is(caused, kStorageDown));
  // The client message must not pick up the cause's text, which could otherwise reach the
  // response.
  EXPECT_EQ(AsHTTPError(caused)->message(), "could not save");
  EXPECT_EQ(AsHTTPError(caused)->status(), 500);
  // The original is unchanged.
  EXPECT_EQ(base.message(), "could not save");
  EXPECT_FALSE(errors::Is(base, kStorageDown));
  // Through a wrapping error, the HTTP error inside is the one copied.
  Error rewrapped = WithCause(errors::Wrap("handler: {}", Conflict("taken")), kStorageDown);
  // The "handler: " prefix is gone because the copy starts from the Conflict node inside the
  // wrapper.
  EXPECT_EQ(rewrapped.message(), "taken: storage down");
  EXPECT_EQ(AsHTTPError(rewrapped)->code(), "CONFLICT");
}

TEST(HTTPErrorTest, WithDetailsReplacesDetailsAndKeepsTheCause) {
  Error base = WithCause(Validation("validation failed"), kStorageDown);
  // Each inner pair starts with a string, so the library reads the pairs as one object; array()
  // makes the outer level a list holding it.
  Error detailed = WithDetails(base, Details::array({{{"field", "email"}, {"message", "email is required"}}}));
  const HTTPError* http = AsHTTPError(detailed);
  ASSERT_NE(http, nullptr);
  ASSERT_NE(http->details(), nullptr);
  EXPECT_EQ(http->details()->dump(), R"([{"field":"email","message":"email is required"}])");
  EXPECT_EQ(http->status(), 400);
  EXPECT_EQ(http->code(), "VALIDATION_ERROR");
  // The text is rebuilt from the copied message and the kept cause.
  EXPECT_EQ(detailed.message(), "validation failed: storage down");
  EXPECT_TRUE(errors::Is(detailed, kStorageDown));
  EXPECT_EQ(AsHTTPError(base)->details(), nullptr);

  // New details replace the old ones instead of merging: the field list is gone, while the code
  // found through the wrapper remains.
  Error replaced = WithDetails(errors::Wrap("outer: {}", detailed), Details{{"retry", true}});
  EXPECT_EQ(AsHTTPError(replaced)->details()->dump(), R"({"retry":true})");
  EXPECT_EQ(AsHTTPError(replaced)->code(), "VALIDATION_ERROR");
}

TEST(HTTPErrorTest, WithDetailsOnAPlainErrorIsInternal) {
  Error err = WithDetails(errors::Wrap("load config: {}", kStorageDown), Details{{"attempts", 3}});
  const HTTPError* http = AsHTTPError(err);
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status(), 500);
  EXPECT_EQ(http->code(), "INTERNAL_ERROR");
  // With no payload to copy, the whole text of the error, wrapped cause included, becomes the
  // client message.
  EXPECT_EQ(http->message(), "load config: storage down");
  EXPECT_EQ(http->details()->dump(), R"({"attempts":3})");
}

TEST(HTTPErrorTest, AnOutageBeneathAnInternalErrorAnswersAsAnOutage) {
  const Error outage = New(503, code::kServiceUnavailable, "service temporarily unavailable");
  // This error has no HTTPError of its own, so the 503 is found only by walking its causes.
  const Error reached_db(std::string("database unavailable: connection refused"), {outage, kStorageDown});
  struct Case {
    const char* name;
    Error err;
    int status;  // 0: no answer
  };
  // In the first row the 500 is found first and the 503 two levels below replaces it. In the
  // fourth the 404 is returned before any search for a 503.
  const Case cases[] = {
      {"internal wrapping an outage", WithCause(Internal("failed to list media"), reached_db), 503},
      {"plain error wrapping an outage", errors::Wrap("load session: {}", reached_db), 503},
      {"the outage itself", outage, 503},
      {"an answer of its own wins", WithCause(NotFound("album not found"), reached_db), 404},
      {"internal without an outage", WithCause(Internal("failed"), kStorageDown), 500},
      {"no HTTP error at all", kStorageDown, 0},
  };
  for (const Case& c : cases) {
    const HTTPError* answer = AnswerFor(c.err);
    if (c.status == 0) {
      EXPECT_EQ(answer, nullptr) << c.name;
      // Rows that expect no answer stop here, before the checks that need a pointer.
      continue;
    }
    ASSERT_NE(answer, nullptr) << c.name;
    EXPECT_EQ(answer->status(), c.status) << c.name;
  }
}

}  // namespace
}  // namespace korvane::httperror
