// The development `.env` file: KEY=VALUE lines that supply settings when the
// process environment does not.
//
//   # comment
//   export DATABASE_URL=postgres://localhost/korvane
//   LOG_LEVEL = debug        # trailing comment
//   APP_NAME="korvane dev"   # double quotes take \n \t \r \" \\ escapes
//   TOKEN='raw $text'        # single quotes keep the text as written
//
// A "#" starts a comment at the start of a line or after a blank; inside
// quotes it is text. Lines that are not KEY=VALUE are skipped.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::config {

// Keys as written (letters, digits, "_" and "."); a later line wins.
using EnvFileValues = std::map<std::string, std::string, std::less<>>;

// Parses the text of a `.env` file.
EnvFileValues ParseEnvFile(std::string_view text);

// Reads and parses the file at `path`. Fails when the file cannot be read or
// is larger than kMaxEnvFileBytes.
Result<EnvFileValues> ReadEnvFile(const std::string& path);

inline constexpr size_t kMaxEnvFileBytes = 1 << 20;

}  // namespace korvane::config
