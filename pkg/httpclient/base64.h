// Standard Base64 (RFC 4648 alphabet, with padding), as outside APIs carry
// binary data inside JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::httpclient {

std::string Base64Encode(std::string_view data);

// Decodes standard Base64 with padding; line breaks are skipped. nullopt
// when the text is not valid Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace korvane::httpclient
