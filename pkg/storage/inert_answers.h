// What keeps the answers of a store that the service serves itself (under
// "/storage/") inert on the service's own origin: no type sniffing, a
// sandbox for anything a browser would render (an uploaded SVG or PDF cannot
// run script there), and files other than images, videos and audio sent as
// attachments.
#pragma once

#include <string_view>

#include "pkg/http/http.h"

namespace korvane::storage {

// "X-Content-Type-Options: nosniff" and "Content-Security-Policy: sandbox",
// for every answer under "/storage/".
void SetInertHeaders(http::Headers& headers);

// True for image, video and audio types (letter case ignored), which are
// shown inline; everything else is sent with "Content-Disposition: attachment".
bool ShownInline(std::string_view content_type);

}  // namespace korvane::storage
