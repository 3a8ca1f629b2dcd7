// Errors of the generation job handlers that callers test for with errors::Is.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::jobs {

// "missing userID in job payload": the job names no user to report to.
extern const Error ErrMissingUserID;

}  // namespace korvane::jobs
