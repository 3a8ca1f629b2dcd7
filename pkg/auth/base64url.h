// Base64url without padding, the encoding of JSON Web Token segments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::auth {

std::string Base64URLEncode(std::string_view data);
// nullopt when the text has padding, a character outside the alphabet or an
// impossible length.
std::optional<std::string> Base64URLDecode(std::string_view text);

}  // namespace korvane::auth
