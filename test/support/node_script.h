// Runs a Node.js script of the interoperability checks: the input goes to a
// temporary file whose path is the script's only argument, and the script's
// standard output comes back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::testsupport {

Result<std::string> RunNodeScript(const std::filesystem::path& script, std::string_view input);

}  // namespace korvane::testsupport
