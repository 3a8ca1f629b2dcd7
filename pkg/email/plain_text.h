// The plain-text alternative of an HTML e-mail.
#pragma once

#include <string>
#include <string_view>

namespace korvane::email {

// Drops <head>, <style>, <script> and the hidden preheader; turns each link
// whose address differs from its text (mail links excepted) into the text
// and, on the next line, the address; then writes every text node as a line
// of its own (a paragraph with a bold word in the middle gives three lines),
// "---" for <hr>, a blank line after block elements and for <br>, with runs
// of blank lines collapsed and the ends trimmed. HTML that cannot be parsed
// is returned unchanged.
std::string HTMLToPlainText(std::string_view html);

}  // namespace korvane::email
