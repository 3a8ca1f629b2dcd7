/*
 * Runs the example service over an in-memory repository, with a clock the tests set by hand and a
 * log sink they can read back. The fixture's tests check results three ways: the returned value,
 * what the repository holds afterwards, and which log records were written. The last test swaps in
 * a repository that always fails, to see which errors pass through unchanged and which are
 * unwrapped.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/logging/sinks.h"
#include "services/korvane/internal/adapter/memory/example_repository.h"
#include "services/korvane/internal/domain/errors.h"
#include "services/korvane/internal/service/example_service.h"

namespace korvane::service {
namespace {

using namespace domain;
using std::chrono::seconds;

const Context ctx;

// `times` counts pieces, not bytes: a hundred "é" make a string of 200 bytes.
std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class ExampleServiceTest : public ::testing::Test {
 protected:
  ExampleServiceTest() {
    // The member initializers below have already run when this body starts, so the sink and the
    // repository exist. The clock lambda reads `now_` at each call, so a test moves the service's
    // time by assigning to that field.
    logging::Config config;
    config.output = logs_;
    service_ = std::make_unique<ExampleService>(repo_, logging::New(config), [this] { return now_; });
  }

  std::vector<nlohmann::json> LogRecords() const {
    std::vector<nlohmann::json> out;
    // Each captured line must be a complete JSON document; `parse` throws on anything else and the
    // test fails.
    for (const std::string& line : logs_->Lines()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  Time now_ = Time(seconds(1'700'000'000));
  std::shared_ptr<adapter::memory::ExampleRepository> repo_ = std::make_shared<adapter::memory::ExampleRepository>();
  std::shared_ptr<logging::MemorySink> logs_ = std::make_shared<logging::MemorySink>();
  std::unique_ptr<ExampleService> service_;
};

TEST_F(ExampleServiceTest, CreateGivesAFreshUUIDAndRefusesTakenNames) {
  auto alpha = service_->Create(ctx, {.name = "Alpha", .description = "first"});
  ASSERT_TRUE(alpha) << alpha.error().message();
  const std::string& id = alpha->id.String();
  ASSERT_EQ(id.size(), 36u);
  // Index 14 opens the third group of a UUID: eight digits, a hyphen, four digits and a hyphen
  // come before it.
  EXPECT_EQ(id[14], '4');  // version 4
  // Index 19 opens the fourth group, whose first digit carries the variant bits 10 and is
  // therefore 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(alpha->created_at, now_);
  EXPECT_EQ(alpha->updated_at, now_);
  // Read from the repository rather than the result, to show that the example was stored.
  EXPECT_EQ(repo_->Get(ctx, alpha->id)->description, "first");

  EXPECT_EQ(service_->Create(ctx, {.name = "Alpha"}).error(), ErrDuplicateExample);
  // Differs from "Alpha" only in case, and so counts as a free name.
  auto lower = service_->Create(ctx, {.name = "alpha"});
  ASSERT_TRUE(lower);
  EXPECT_NE(lower->id, alpha->id);

  auto records = LogRecords();
  // Three calls but two records: the refused duplicate logs nothing.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["msg"], "example created");
  EXPECT_EQ(records[0]["service"], "ExampleService");
  EXPECT_EQ(records[0]["id"], id);
  EXPECT_EQ(records[0]["name"], "Alpha");
}

TEST_F(ExampleServiceTest, LimitsCountCodePoints) {
  struct Case {
    std::string name;
    std::string description;
    bool accepted;
  };
  // The multi-byte rows tell code points from bytes: 100 "é" take 200 bytes and 500 "€" take 1500,
  // yet both are accepted, and one more of either is refused. Accepted rows need distinct names,
  // since they share one repository and a repeat would fail as a duplicate instead.
  const Case cases[] = {
      {"", "", false},
      {Repeat("é", 100), "", true},
      {Repeat("a", 101), "", false},
      {Repeat("é", 101), "", false},
      {"n1", Repeat("€", 500), true},
      {"n2", Repeat("€", 501), false},
  };
  for (const Case& c : cases) {
    auto created = service_->Create(ctx, {.name = c.name, .description = c.description});
    EXPECT_EQ(created.has_value(), c.accepted) << c.name.size() << " " << c.description.size();
    if (!c.accepted) {
      EXPECT_EQ(created.error(), ErrInvalidExampleName);
    }
  }
  // Only the two accepted rows were stored.
  EXPECT_EQ(repo_->List(ctx)->size(), 2u);
}

TEST_F(ExampleServiceTest, UpdateKeepsCreationTimeAndChecksNames) {
  auto first = *service_->Create(ctx, {.name = "First", .description = "d"});
  auto second = *service_->Create(ctx, {.name = "Second"});
  const Time created = now_;

  // Moves the clock so that `updated_at` can be told from `created_at`.
  now_ += seconds(90);
  auto same_name = service_->Update(ctx, first.id, {.name = "First"});
  ASSERT_TRUE(same_name) << same_name.error().message();
  EXPECT_EQ(same_name->created_at, created);
  EXPECT_EQ(same_name->updated_at, now_);
  EXPECT_EQ(same_name->description, "");  // an update replaces both fields
  EXPECT_EQ(repo_->Get(ctx, first.id)->updated_at, now_);

  EXPECT_EQ(service_->Update(ctx, first.id, {.name = "Second"}).error(), ErrDuplicateExample);
  // The empty name passes the duplicate lookup, as no example has it, and is then stopped by the
  // length check.
  EXPECT_EQ(service_->Update(ctx, first.id, {.name = ""}).error(), ErrInvalidExampleName);
  EXPECT_EQ(service_->Update(ctx, ExampleID("00000000-0000-4000-8000-000000000000"), {.name = "x"}).error(),
            ErrExampleNotFound);
  // The three refused updates above must have left both stored examples alone.
  EXPECT_EQ(repo_->Get(ctx, first.id)->name, "First");
  EXPECT_EQ(repo_->Get(ctx, second.id)->name, "Second");

  auto renamed = service_->Update(ctx, first.id, {.name = "Third", .description = "new"});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(repo_->Get(ctx, first.id)->name, "Third");
  EXPECT_EQ(LogRecords().back()["msg"], "example updated");
}

TEST_F(ExampleServiceTest, DeleteTwiceReportsNotFound) {
  auto example = *service_->Create(ctx, {.name = "Gone"});
  // An `Error` converts to true when it holds an error, so false here means the delete succeeded.
  EXPECT_FALSE(service_->Delete(ctx, example.id));
  EXPECT_EQ(service_->Delete(ctx, example.id), ErrExampleNotFound);
  EXPECT_TRUE(service_->List(ctx)->empty());
  // The last record still belongs to the first delete, because the second one failed before
  // logging.
  auto last = LogRecords().back();
  EXPECT_EQ(last["msg"], "example deleted");
  EXPECT_EQ(last["id"], example.id.String());
}

// A repository whose reads fail with a chosen error.
class FailingRepository final : public port::ExampleRepository {
 public:
  explicit FailingRepository(Error err) : err_(std::move(err)) {}
  // The writes fail as well, but the service calls below stop at their first read and do not get
  // this far.
  Error Create(const Context&, const Example&) override { return err_; }
  Error Delete(const Context&, const ExampleID&) override { return err_; }
  Result<bool> ExistsByName(const Context&, std::string_view) override { return Fail(err_); }
  Result<Example> Get(const Context&, const ExampleID&) override { return Fail(err_); }
  Result<std::vector<Example>> List(const Context&) override { return Fail(err_); }
  Error Update(const Context&, const Example&) override { return err_; }

 private:
  Error err_;
};

TEST(ExampleServiceErrorsTest, RepositoryErrorsPassThroughAndNotFoundIsUnwrappedOnDelete) {
  const Error storage = errors::New("storage down");
  ExampleService broken(std::make_shared<FailingRepository>(storage), logging::Logger());
  EXPECT_EQ(broken.Create(ctx, {.name = "x"}).error(), storage);
  EXPECT_EQ(broken.Update(ctx, ExampleID("a"), {.name = "x"}).error(), storage);
  EXPECT_EQ(broken.Delete(ctx, ExampleID("a")), storage);

  // The wrapped error is not-found only underneath, so the comparison below holds because `Delete`
  // returns the bare error in its place.
  ExampleService wrapped(std::make_shared<FailingRepository>(errors::Wrap("lookup: {}", ErrExampleNotFound)),
                         logging::Logger());
  EXPECT_EQ(wrapped.Delete(ctx, ExampleID("a")), ErrExampleNotFound);
}

}  // namespace
}  // namespace korvane::service
