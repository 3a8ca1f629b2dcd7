/*
 * Feeds argument lists straight to the parser and compares the outcome, with no process started.
 * The table holds accepted, rejected and help inputs, and a second test pins the wording for an
 * unknown flag.
 */
#include "services/korvane/cmd/server/flags.h"

#include <gtest/gtest.h>

namespace korvane::cmd {
namespace {

TEST(FlagsTest, Table) {
  struct Case {
    std::vector<std::string> args;
    bool exit;
    int status;
    bool export_openapi;
    // Defaulted so that rows not concerned with the full export can leave it out.
    bool export_full = false;
  };
  const Case cases[] = {
      {{}, false, 0, false},
      {{"-export-openapi"}, false, 0, true},
      {{"--export-openapi"}, false, 0, true},
      {{"--export-openapi=false"}, false, 0, false},
      {{"-export-openapi=TRUE"}, false, 0, true},
      {{"-export-openapi=maybe"}, true, 2, false},
      {{"-h"}, true, 0, false},
      {{"--help"}, true, 0, false},
      {{"-verbose"}, true, 2, false},
      {{"---export-openapi"}, true, 2, false},
      {{"positional", "-export-openapi"}, false, 0, false},
      {{"--", "-export-openapi"}, false, 0, false},
      {{"-export-openapi-full"}, false, 0, false, true},
      {{"--export-openapi-full=false"}, false, 0, false, false},
      {{"--export-openapi-fullx"}, true, 2, false},
  };
  for (const Case& c : cases) {
    ParseOutcome outcome = ParseFlags(c.args, "korvane");
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(outcome.exit, c.exit) << label;
    // Flags are compared only when the program would go on; an exiting row's flag column is not
    // checked.
    if (outcome.exit) {
      EXPECT_EQ(outcome.exit_status, c.status) << label;
      // Help and errors alike must carry the usage text, and both put it on stderr.
      EXPECT_NE(outcome.stderr_text.find("Export OpenAPI spec to stdout and exit"), std::string::npos) << label;
    } else {
      EXPECT_EQ(outcome.flags.export_openapi, c.export_openapi) << label;
      EXPECT_EQ(outcome.flags.export_openapi_full, c.export_full) << label;
    }
  }
}

TEST(FlagsTest, UnknownFlagNamesIt) {
  ParseOutcome outcome = ParseFlags({"--nope"}, "korvane");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // name is reported with one dash although two were typed.
  EXPECT_EQ(outcome.stderr_text.rfind("flag provided but not defined: -nope\n", 0), 0u);
}

}  // namespace
}  // namespace korvane::cmd
