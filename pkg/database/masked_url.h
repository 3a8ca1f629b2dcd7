// The form of a database URL that may be shown and logged.
#pragma once

#include <string>
#include <string_view>

namespace korvane::database {

// The URL with its password replaced by "****" whenever it names a user (a
// user-only URL gains the "****" password too); unchanged without a user;
// "[invalid-url]" when it is not a URL of the form scheme://authority[/...].
std::string MaskURL(std::string_view url);

}  // namespace korvane::database
