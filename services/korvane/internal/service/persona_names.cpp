/*
 * Turns free text into a persona's display name and its ASCII handle. Both paths first split the
 * input with Runes, which keeps each code point next to its original bytes, so malformed input
 * travels along as single bytes instead of stopping the work. The name path gathers up to three
 * words, raises the first character of each and cuts the joined text by bytes. The handle path
 * lower-cases, folds everything else into "_" and appends digits from the clock. Nothing is shared
 * between calls but the locale, which is created once.
 */
#include "services/korvane/internal/service/persona_names.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "pkg/utf8/utf8.h"

namespace korvane::service {
namespace {

constexpr size_t kMaxNameBytes = 50;
// Limits the part before the time suffix: with "_" and up to five digits a handle can reach 46
// bytes.
constexpr size_t kMaxHandleBytes = 40;

// One code point of text: its value and its bytes. A byte that does not start
// valid UTF-8 stands alone with the value U+FFFD.
struct Rune {
  char32_t value;
  // A view into the text given to Runes, so a Rune must not outlive that text.
  std::string_view bytes;
};

std::vector<Rune> Runes(std::string_view text) {
  std::vector<Rune> out;
  for (size_t i = 0; i < text.size();) {
    // A length of 0 marks a byte that starts no valid sequence. The decoding below reads n bytes
    // from i without checking again, so it relies on this length staying inside the text.
    const size_t n = utf8::SequenceLength(text.substr(i));
    if (n == 0) {
      out.push_back({U'\uFFFD', text.substr(i, 1)});
      ++i;
      continue;
    }
    const auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    // The lead byte gives its low bits and each following byte six more. "é" is C3 A9: (0x03 << 6)
    // | 0x29 = 0xE9.
    char32_t value = n == 1 ? byte(0)
                     : n == 2 ? ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)
                     : n == 3 ? ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)
                              : ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                    (byte(3) & 0x3F);
    out.push_back({value, text.substr(i, n)});
    i += n;
  }
  return out;
}

// The inverse of the decoding in Runes: 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
std::string Encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Unicode case mapping through the C.UTF-8 character tables; plain ASCII
// mapping when the system has none.
locale_t UnicodeLocale() {
  // Initialised on the first call, also under concurrent callers, and kept for the life of the
  // process. A failed newlocale leaves it null, which sends Upper and Lower to their ASCII
  // branches.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t Upper(char32_t c) {
  if (locale_t l = UnicodeLocale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

char32_t Lower(char32_t c) {
  if (locale_t l = UnicodeLocale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l));
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// White space as Unicode defines it for splitting words.
bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// text cut to at most max bytes, ending at a character boundary.
std::string CutBytes(std::string text, size_t max) {
  if (text.size() <= max) return text;
  // text[cut] is the first byte to go. If it continues a character, the cut moves back to that
  // character's lead byte: a two-byte letter at bytes 49 and 50 with max 50 is dropped whole,
  // leaving 49 bytes.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

}  // namespace

std::string GeneratePersonaName(std::string_view description) {
  std::vector<std::string> words;
  std::string word;
  bool first = true;
  for (const Rune& r : Runes(description)) {
    if (IsSpace(r.value)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      word.clear();
      first = true;
      if (words.size() == 3) break;
      continue;
    }
    if (first && r.value != U'\uFFFD') {
      word += Encode(Upper(r.value));
    } else {
      word.append(r.bytes);
    }
    first = false;
  }
  // The last word has no white space after it to close it in the loop.
  if (!word.empty() && words.size() < 3) words.push_back(std::move(word));
  std::string name;
  for (const std::string& w : words) name += (name.empty() ? "" : " ") + w;
  // The cut comes last because changing case can change a character's length in bytes.
  return CutBytes(std::move(name), kMaxNameBytes);
}

std::string GenerateHandle(std::string_view name, int64_t unix_millis) {
  std::string handle;
  bool in_run = false;
  for (const Rune& r : Runes(name)) {
    const char32_t c = Lower(r.value);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      handle += static_cast<char>(c);
      in_run = false;
    } else if (!in_run) {
      handle += '_';
      in_run = true;
    }
  }
  // Leading and trailing runs became "_" and go with the trimming, as do the
  // blanks around the name.
  const size_t start = handle.find_first_not_of('_');
  handle = start == std::string::npos ? "" : handle.substr(start, handle.find_last_not_of('_') - start + 1);
  // The handle is plain ASCII by now, so a cut at any byte is a whole character, but it may expose
  // a "_" at the end.
  if (handle.size() > kMaxHandleBytes) {
    handle.resize(kMaxHandleBytes);
    while (!handle.empty() && handle.back() == '_') handle.pop_back();
  }
  // The number is not padded, so 100042 gives "_42", and it repeats every 100 seconds. A name
  // without usable characters leaves just this suffix.
  return handle + "_" + std::to_string(unix_millis % 100000);
}

}  // namespace korvane::service
