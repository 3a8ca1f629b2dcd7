#include "pkg/generation/errors.h"

namespace korvane::generation {

const Error ErrMissingUserID("missing userID in job payload");

}  // namespace korvane::generation
