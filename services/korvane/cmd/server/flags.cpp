/*
 * Walks the arguments from left to right, splits each into a name and an optional value, and sets
 * the matching boolean. Help and errors return at once with the exit fields filled in, so the
 * caller prints the text and stops; otherwise the collected flags come back with exit false.
 */
#include "services/korvane/cmd/server/flags.h"

#include <optional>
#include <string_view>

namespace korvane::cmd {
namespace {

constexpr std::string_view kExportFlag = "export-openapi";
constexpr std::string_view kExportFullFlag = "export-openapi-full";

std::string Usage(const std::string& program) {
  return "Usage of " + program + ":\n  -" + std::string(kExportFlag) +
         "\n    \tExport OpenAPI spec to stdout and exit\n  -" + std::string(kExportFullFlag) +
         "\n    \tExport the complete OpenAPI description of every route to stdout and exit\n";
}

// Accepts just these spellings: "yes", "tRUE" and an empty text give nullopt, which the caller
// reports as an error.
std::optional<bool> ParseBoolValue(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

// Starts from a new outcome, so flags set by earlier arguments are dropped.
ParseOutcome Failure(const std::string& message, const std::string& program) {
  ParseOutcome outcome;
  outcome.exit = true;
  outcome.exit_status = 2;
  outcome.stderr_text = message + "\n" + Usage(program);
  return outcome;
}

}  // namespace

ParseOutcome ParseFlags(const std::vector<std::string>& args, const std::string& program) {
  ParseOutcome outcome;
  for (const std::string& arg : args) {
    std::string_view text = arg;
    // A lone "-" and an empty argument count as positional too.
    if (text.size() < 2 || text[0] != '-') break;  // first positional argument
    size_t dashes = text[1] == '-' ? 2 : 1;
    if (dashes == 2 && text.size() == 2) break;  // "--" ends the flags
    std::string_view body = text.substr(dashes);
    // "---x" arrives here as "-x" after two dashes are removed, and "-=x" as "=x"; neither has a
    // usable name.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Failure("bad flag syntax: " + arg, program);
    }
    std::string_view name = body;
    std::optional<std::string_view> value;
    // Splits at the first '='. "-export-openapi=" yields an empty value, not a missing one, and so
    // fails as a boolean.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    if (name == "h" || name == "help") {
      outcome.exit = true;
      outcome.exit_status = 0;
      outcome.stderr_text = Usage(program);
      return outcome;
    }
    if (name != kExportFlag && name != kExportFullFlag) {
      return Failure("flag provided but not defined: -" + std::string(name), program);
    }
    // A reference into the outcome, so a repeated flag overwrites the earlier setting and the last
    // one wins.
    bool& flag = name == kExportFlag ? outcome.flags.export_openapi : outcome.flags.export_openapi_full;
    if (!value) {
      flag = true;
      // The next argument is not taken as a value: in "-export-openapi false" the flag is true and
      // "false" ends the parsing.
      continue;
    }
    std::optional<bool> parsed = ParseBoolValue(*value);
    if (!parsed) {
      return Failure("invalid boolean value \"" + std::string(*value) + "\" for -" + std::string(name) +
                         ": parse error",
                     program);
    }
    flag = *parsed;
  }
  return outcome;
}

}  // namespace korvane::cmd
