// Errors of albums. Each sentinel stays matchable with errors::Is through
// wrapping; the makers give the texts clients and logs see.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::album {

extern const Error ErrAnchorRequired;       // "anchor must be generated before shots"
extern const Error ErrAlbumNotFound;        // "album not found"
extern const Error ErrShotIndexOutOfRange;  // "shot index out of range"
extern const Error ErrAnchorGenerating;     // "anchor is already generating"
extern const Error ErrShotGenerating;       // "shot is already generating"

// "album not found: <id>", matching ErrAlbumNotFound. Another user's album
// is reported the same way.
Error AlbumNotFound(std::string_view id);
// "shot index out of range: <index>", matching ErrShotIndexOutOfRange.
Error ShotIndexOutOfRange(int64_t index);

}  // namespace korvane::album
