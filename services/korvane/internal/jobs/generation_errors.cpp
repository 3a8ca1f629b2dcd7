/*
 * Defines the one error the handlers share for payloads without a user.
 */
#include "services/korvane/internal/jobs/generation_errors.h"

namespace korvane::jobs {

const Error ErrMissingUserID("missing userID in job payload");

}  // namespace korvane::jobs
