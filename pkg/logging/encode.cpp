/*
 * Appends log values to the end of a caller's string: text as JSON strings or as bare-or-quoted
 * words, and durations, timestamps and floats. DecodeRune judges non-ASCII bytes for both string
 * forms, which copy valid sequences but differ on broken ones: JSON gets U+FFFD, while plain text
 * keeps the byte value as a hex escape. Durations are built from the last character backwards in a
 * local buffer, since the digits come out lowest first.
 */
#include "pkg/logging/encode.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace korvane::logging::encode {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF
// included). Sets `rune` to the decoded code point.
size_t DecodeRune(std::string_view s, size_t i, char32_t& rune) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const size_t left = s.size() - i;
  auto cont = [&](size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so they all
  // fall through to the final return 0. For example, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !cont(1)) return 0;
    rune = (char32_t(b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    rune = (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, which is overlong, and ED
    // A0 80 to the surrogate 0xD800.
    if (rune < 0x800 || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    rune = (char32_t(b0 & 0x07) << 18) | (char32_t(byte(i + 1) & 0x3F) << 12) |
           (char32_t(byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
    // F4 90 80 80 has a permitted lead byte but decodes to 0x110000, just past the last code
    // point.
    if (rune < 0x10000 || rune > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// DEL (0x7F) counts as plain, since JSON demands escapes only for controls below 0x20, the quote
// and the backslash.
bool IsPlainJSONByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c < 0x80; }

// Stricter than the JSON test: a space, an equals sign or DEL also forces quotes, while a
// backslash alone does not.
bool IsPlainTextByte(unsigned char c) { return c > 0x20 && c != '=' && c != '"' && c < 0x7F; }

// Pads with zeros on the left, so 7 at width 3 gives 007. The width must not exceed the 10 bytes
// of buf, and digits beyond the width are dropped from the high end.
void AppendDigits(std::string& out, unsigned value, int width) {
  char buf[10];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

// Appends the escape both encodings write for a quote, a backslash, a newline,
// a carriage return or a tab; false for any other byte.
bool AppendShortEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return true;
    case '\\': out.append("\\\\"); return true;
    case '\n': out.append("\\n"); return true;
    case '\r': out.append("\\r"); return true;
    case '\t': out.append("\\t"); return true;
    default: return false;
  }
}

// Appends `prefix` and the byte as two lower-case hex digits.
void AppendHexByte(std::string& out, std::string_view prefix, unsigned char c) {
  out.append(prefix);
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    // Runs of plain bytes are copied with one append, so ordinary text is not handled byte by
    // byte.
    size_t start = i;
    while (i < s.size() && IsPlainJSONByte(static_cast<unsigned char>(s[i]))) ++i;
    out.append(s.data() + start, i - start);
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!AppendShortEscape(out, c)) AppendHexByte(out, "\\u00", c);
      ++i;
      continue;
    }
    char32_t rune = 0;
    const size_t n = DecodeRune(s, i, rune);
    if (n == 0) {
      // Only one byte is skipped, so decoding resumes at the very next one and each broken byte
      // gets its own replacement character.
      out.append(kReplacement);
      ++i;
    } else if (rune == 0x2028 || rune == 0x2029) {
      // JSON allows these two separators unescaped, but older JavaScript reads them as line ends
      // inside a string literal.
      out.append(rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += n;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  out.push_back('"');
}

bool NeedsQuoting(std::string_view s) {
  // An empty value is written as a pair of quotes, so it stays visible in the line.
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!IsPlainTextByte(c)) return true;
      ++i;
      continue;
    }
    char32_t rune = 0;
    const size_t n = DecodeRune(s, i, rune);
    // Invalid bytes, C1 controls and the Unicode blanks would make the line ambiguous.
    if (n == 0 || rune < 0xA0 || rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200A) || rune == 0x2028 ||
        rune == 0x2029 || rune == 0x202F || rune == 0x205F || rune == 0x3000 || rune == 0xFEFF) {
      return true;
    }
    i += n;
  }
  return false;
}

void AppendTextString(std::string& out, std::string_view s) {
  if (!NeedsQuoting(s)) {
    out.append(s);
    return;
  }
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!AppendShortEscape(out, c)) {
        if (c < 0x20 || c == 0x7F) {
          AppendHexByte(out, "\\x", c);
        } else {
          // Spaces and equals signs need no escape here because the surrounding quotes already set
          // them apart.
          out.push_back(static_cast<char>(c));
        }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    const size_t n = DecodeRune(s, i, rune);
    if (n == 0) {
      AppendHexByte(out, "\\x", c);
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  out.push_back('"');
}

namespace {

// Writes the fraction of v / 10^prec backwards into buf ending at w, without
// trailing zeros and without the point when the fraction is zero. Returns the
// new start and v / 10^prec.
size_t FormatFraction(char* buf, size_t w, uint64_t& v, int prec) {
  // Stays false through the trailing zeros and then true for good. With v = 1500000 and prec = 6,
  // five zeros are skipped, 5 and the point are written, and v is left as 1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  // The loop below would write nothing for 0, but a duration such as 1m0s needs the digit.
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

// Below one second a single unit is used, so 1500000 gives 1.5ms; from there on it is hours,
// minutes and seconds, with leading zero units left out: 90 seconds give 1m30s and 3600 give
// 1h0m0s. Hours are not split into days. The longest result, with its sign, takes 25 of the 32
// bytes.
void AppendDuration(std::string& out, int64_t nanoseconds) {
  char buf[32];
  size_t w = sizeof(buf);
  const bool negative = nanoseconds < 0;
  // Negated as unsigned because the smallest int64_t has no positive counterpart and negating it
  // as signed would overflow.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
  constexpr uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  if (u < kSecond) {
    if (u == 0) {
      out.append("0s");
      return;
    }
    int prec = 0;
    buf[--w] = 's';
    if (u < kMicro) {
      buf[--w] = 'n';
    } else if (u < kMilli) {
      prec = 3;
      // This unit sign takes two bytes, so both are reserved at once and filled in forward order.
      w -= 2;
      buf[w] = '\xC2';  // "µ" in UTF-8
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  out.append(buf + w, sizeof(buf) - w);
}

void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds towards the past, not towards zero, so the millisecond part stays within 0 to 999
  // even before the epoch: -1 ms becomes second -1 plus 999.
  const auto ms = floor<milliseconds>(t);
  const auto secs = floor<seconds>(ms);
  // Records of one thread mostly share their second; format it once.
  thread_local sys_seconds cached_second{seconds::min()};
  // Holds the 19 characters up to the seconds without a terminator, so readers must pass the
  // length. Each thread has its own copy, which is why no lock is needed.
  thread_local char cached_text[20];
  if (secs != cached_second) {
    const auto day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss hms{secs - day};
    std::string text;
    text.reserve(20);
    AppendDigits(text, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
    text.push_back('-');
    AppendDigits(text, static_cast<unsigned>(ymd.month()), 2);
    text.push_back('-');
    AppendDigits(text, static_cast<unsigned>(ymd.day()), 2);
    text.push_back('T');
    AppendDigits(text, static_cast<unsigned>(hms.hours().count()), 2);
    text.push_back(':');
    AppendDigits(text, static_cast<unsigned>(hms.minutes().count()), 2);
    text.push_back(':');
    AppendDigits(text, static_cast<unsigned>(hms.seconds().count()), 2);
    text.copy(cached_text, 19);
    cached_second = secs;
  }
  out.append(cached_text, 19);
  out.push_back('.');
  AppendDigits(out, static_cast<unsigned>((ms - secs).count()), 3);
  out.push_back('Z');
}

void AppendFloat(std::string& out, double v, bool json) {
  if (std::isfinite(v)) {
    fmt::format_to(std::back_inserter(out), "{}", v);
    return;
  }
  // JSON has no literal for these values, so they become strings there; plain text takes them
  // bare.
  const std::string_view text = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  if (json) out.push_back('"');
  out.append(text);
  if (json) out.push_back('"');
}

}  // namespace korvane::logging::encode
