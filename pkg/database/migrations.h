// The migration runner: applies the embedded SQL files of a migration set
// once each, in name order, recording each in schema_migrations.
//
// Each file runs in its own transaction together with its bookkeeping row,
// so a failing file leaves neither, and the run stops there (the next start
// retries from it). The table is keyed by the bare file name: sets that share
// a database must use names no other set uses.
//
// Instances that start together against one database take turns: the run
// holds a PostgreSQL advisory lock on one connection, so the second instance
// waits, then finds every file applied instead of failing on the bookkeeping
// row the first one wrote.
#pragma once

#include <string_view>

#include "pkg/context/context.h"
#include "pkg/database/pool.h"
#include "pkg/embed/file_set.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"

namespace korvane::database {

// The advisory lock key of migration runs (any 64-bit number that nothing
// else in the database uses).
inline constexpr int64_t kMigrationLockKey = 0x6b6f7276616e6501;  // "korvane" + 1

// Applies the ".sql" files directly inside `dir` of `fs` that are not yet
// recorded; sub-directories and other files are ignored. Logs "running
// migration" and "migration complete" with `file` through `logger`
// (component "migrations").
Error RunMigrations(const Context& ctx, Pool* pool, const embed::FileSet& fs, std::string_view dir,
                    const logging::Logger& logger = logging::Default());

}  // namespace korvane::database
