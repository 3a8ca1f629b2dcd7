/*
 * Decides which response headers and which display mode stored files get in a browser.
 */
#include "pkg/storage/inert_answers.h"

#include "pkg/strings/strings.h"

namespace korvane::storage {

void SetInertHeaders(http::Headers& headers) {
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("Content-Security-Policy", "sandbox");
}

bool ShownInline(std::string_view content_type) {
  // The slash is part of the match: "IMAGE/png" passes, "imagex/png" does not.
  for (std::string_view family : {"image/", "video/", "audio/"}) {
    if (content_type.size() >= family.size() && strings::EqualFold(content_type.substr(0, family.size()), family)) {
      return true;
    }
  }
  return false;
}

}  // namespace korvane::storage
