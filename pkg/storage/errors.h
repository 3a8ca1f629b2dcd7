// Errors of the object stores that callers test for with errors::Is.
#pragma once

#include "pkg/errors/error.h"

namespace korvane::storage {

// "invalid object path": the path could name a file outside a disk store's
// folder, or the store cannot hold an object under it (a segment longer than
// a file name, a name longer than a bucket allows).
extern const Error ErrInvalidObjectPath;

// "object does not exist": nothing is stored at the path.
extern const Error ErrObjectNotExist;
// "storage full": the in-memory store would pass its byte budget.
extern const Error ErrStorageFull;

}  // namespace korvane::storage
