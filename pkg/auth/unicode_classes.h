// Membership tests for the Unicode general categories the password rule needs.
#pragma once

namespace korvane::auth {

bool IsUppercaseLetter(char32_t c);  // category Lu
bool IsLowercaseLetter(char32_t c);  // category Ll
bool IsDecimalDigit(char32_t c);     // category Nd

}  // namespace korvane::auth
