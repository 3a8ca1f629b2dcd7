// Text-level JSON helpers of the response writers: string quoting, compact
// encoding with HTML-safe escapes, and UTF-8 and surrogate repair.
//
// Shared by the response writers and the live event stream, so that every
// JSON the service writes escapes alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace korvane::httpresponse::json_text {

// Appends text as a quoted JSON string: control characters escaped, "<", ">"
// and "&" written as \u003c, \u003e and \u0026, U+2028 and U+2029 as \u2028 and
// \u2029, and each byte that is not part of valid UTF-8 replaced by U+FFFD.
void AppendQuoted(std::string& out, std::string_view text);

// Appends the compact JSON text of value with the same escapes as AppendQuoted.
void AppendValue(std::string& out, const nlohmann::ordered_json& value);

// text with every byte that is not part of valid UTF-8 replaced by U+FFFD, or
// nullopt when text is valid UTF-8 already.
std::optional<std::string> RepairUTF8(std::string_view text);

// JSON text with every \u escape of an unpaired surrogate (a high one not
// followed by a low one, or a low one alone) rewritten as \ufffd, or nullopt
// when there is none. The syntax allows such escapes but they name no
// character; decoding them as U+FFFD keeps the rest of the text.
std::optional<std::string> RepairLoneSurrogates(std::string_view json);

}  // namespace korvane::httpresponse::json_text
