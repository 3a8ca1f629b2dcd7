// The service's SQL migration set (users, sessions, codes, media objects,
// personas), embedded at build time under the directory "migrations".
#pragma once

#include <string_view>

#include "pkg/embed/file_set.h"

namespace korvane::migrations {

inline constexpr std::string_view kDir = "migrations";

const embed::FileSet& ServiceMigrations();

}  // namespace korvane::migrations
