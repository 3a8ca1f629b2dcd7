/*
 * Defines the album sentinels and two makers that put the offending value into the text while
 * wrapping the matching sentinel.
 */
#include "pkg/album/errors.h"

#include <fmt/format.h>

namespace korvane::album {

const Error ErrAnchorRequired = errors::New("anchor must be generated before shots");
const Error ErrAlbumNotFound = errors::New("album not found");
const Error ErrShotIndexOutOfRange = errors::New("shot index out of range");
const Error ErrAnchorGenerating = errors::New("anchor is already generating");
const Error ErrShotGenerating = errors::New("shot is already generating");

Error AlbumNotFound(std::string_view id) {
  // The sentinel is passed as a wrapped cause, so the text may vary: id "a1" gives "album not
  // found: a1".
  return Error(fmt::format("album not found: {}", id), {ErrAlbumNotFound});
}

Error ShotIndexOutOfRange(int64_t index) {
  return Error(fmt::format("shot index out of range: {}", index), {ErrShotIndexOutOfRange});
}

}  // namespace korvane::album
