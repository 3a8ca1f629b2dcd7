/*
 * Defines the error values that stores attach as causes to more detailed messages.
 */
#include "pkg/storage/errors.h"

namespace korvane::storage {

const Error ErrInvalidObjectPath("invalid object path");

const Error ErrObjectNotExist("object does not exist");
const Error ErrStorageFull("storage full");

}  // namespace korvane::storage
