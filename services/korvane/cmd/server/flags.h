// The command line of the server binary: two boolean flags, export-openapi
// (the published description) and export-openapi-full (the complete one).
#pragma once

#include <string>
#include <vector>

namespace korvane::cmd {

struct Flags {
  bool export_openapi = false;
  bool export_openapi_full = false;
};

// What parsing decided: run with the flags, or exit with a status after the
// text has been printed (help: 0, a bad flag: 2).
struct ParseOutcome {
  Flags flags;
  bool exit = false;
  int exit_status = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Parses flags written with one or two leading dashes ("-export-openapi",
// "--export-openapi-full=true"). "-h"/"-help" print the usage and exit 0; an
// unknown or malformed flag prints the error and the usage and exits 2.
// Parsing stops at the first non-flag argument or after "--".
ParseOutcome ParseFlags(const std::vector<std::string>& args, const std::string& program);

}  // namespace korvane::cmd
