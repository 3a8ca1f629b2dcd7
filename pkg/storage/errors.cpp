#include "pkg/storage/errors.h"

namespace korvane::storage {

const Error ErrObjectNotExist("object does not exist");

}  // namespace korvane::storage
