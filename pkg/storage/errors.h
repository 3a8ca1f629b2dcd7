// Errors of the object stores that callers test for with errors::Is.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::storage {

// "object does not exist": nothing is stored at the path.
extern const Error ErrObjectNotExist;

}  // namespace korvane::storage
