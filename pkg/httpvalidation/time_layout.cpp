/*
 * Checks that a text follows a layout written as a sample date, such as "2006-01-02 15:04:05".
 * MatchesTimeLayout works from left to right: NextChunk cuts the first element off the layout,
 * SkipLiteral consumes the plain text before it, and a parser for that element consumes its part
 * of the value. The parsers take the value by reference and shorten it as they accept text, so
 * they must run in layout order. Most ranges are checked at once, but the day waits for the end,
 * since the month or year may come after it.
 */
#include "pkg/httpvalidation/time_layout.h"

#include <array>

#include "pkg/httpvalidation/text_checks.h"
#include "pkg/strings/strings.h"

namespace korvane::httpvalidation {
namespace {

// The kZero forms need their full width in digits, the plain forms take one or two digits, and the
// kUnder forms allow leading blanks. The kISO8601 zone forms accept a bare "Z" in place of an
// offset; the kNum forms do not.
enum class Element {
  kNone,
  kLongMonth, kMonth, kNumMonth, kZeroMonth,
  kLongWeekDay, kWeekDay,
  kDay, kUnderDay, kZeroDay, kUnderYearDay, kZeroYearDay,
  kHour, kHour12, kZeroHour12,
  kMinute, kZeroMinute,
  kSecond, kZeroSecond,
  kLongYear, kYear,
  kPM, kpm,
  kTZ,
  kISO8601TZ, kISO8601SecondsTZ, kISO8601ShortTZ, kISO8601ColonTZ, kISO8601ColonSecondsTZ,
  kNumTZ, kNumSecondsTZ, kNumShortTZ, kNumColonTZ, kNumColonSecondsTZ,
  kFracSecond0, kFracSecond9,
};

// The views point into the layout, which must outlive the chunk.
struct Chunk {
  std::string_view prefix;  // literal text before the element
  Element element = Element::kNone;
  int frac_digits = 0;      // digits of a fraction element
  std::string_view suffix;  // the layout after the element
};

// The order matters: the index plus one becomes the month number.
constexpr std::array<std::string_view, 12> kLongMonths{"January", "February", "March",     "April",
                                                       "May",     "June",     "July",      "August",
                                                       "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> kShortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Day names are only recognised; they are not compared with the date.
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// An index past the end counts as no digit, so callers can probe ahead without a length check.
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool CommaOrPeriod(char c) { return c == '.' || c == ','; }

// For "2006-01" with i = 0 and length 4, the prefix is empty and the suffix is "-01".
Chunk Split(std::string_view layout, size_t i, size_t length, Element element) {
  return Chunk{layout.substr(0, i), element, 0, layout.substr(i + length)};
}

// Finds the first layout element.
Chunk NextChunk(std::string_view layout) {
  // Near the end substr returns a shorter view, which simply compares unequal.
  auto at = [&](size_t i, std::string_view text) { return layout.substr(i, text.size()) == text; };
  // The leftmost element wins. Within a case, a spelling that begins with a shorter one has to be
  // tried before it, or the shorter one would match and leave its tail as literal text.
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "January")) return Split(layout, i, 7, Element::kLongMonth);
        // A lower-case letter after "Jan" makes it part of an ordinary word, so "Janet" stays
        // literal.
        if (at(i, "Jan") && !StartsWithLower(layout.substr(i + 3))) return Split(layout, i, 3, Element::kMonth);
        break;
      case 'M':
        if (at(i, "Monday")) return Split(layout, i, 6, Element::kLongWeekDay);
        if (at(i, "Mon") && !StartsWithLower(layout.substr(i + 3))) return Split(layout, i, 3, Element::kWeekDay);
        if (at(i, "MST")) return Split(layout, i, 3, Element::kTZ);
        break;
      case '0':
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr std::array<Element, 6> kZero{Element::kZeroMonth,  Element::kZeroDay,
                                                        Element::kZeroHour12, Element::kZeroMinute,
                                                        Element::kZeroSecond, Element::kYear};
          // "03" gives index 2, the twelve-hour element; "06" gives index 5, the two-digit year.
          return Split(layout, i, 2, kZero[static_cast<size_t>(layout[i + 1] - '1')]);
        }
        if (at(i, "002")) return Split(layout, i, 3, Element::kZeroYearDay);
        break;
      case '1':
        if (at(i, "15")) return Split(layout, i, 2, Element::kHour);
        // Any "1" not followed by "5" is a month, so "10" reads as a month and a literal "0".
        return Split(layout, i, 1, Element::kNumMonth);
      case '2':
        if (at(i, "2006")) return Split(layout, i, 4, Element::kLongYear);
        return Split(layout, i, 1, Element::kDay);
      case '_':
        // Tried before "_2", which would otherwise match and leave "006" behind. Starting at i + 1
        // keeps the underscore in the prefix.
        if (at(i, "_2006")) return Split(layout, i + 1, 4, Element::kLongYear);  // a literal "_", then the year
        if (at(i, "_2")) return Split(layout, i, 2, Element::kUnderDay);
        if (at(i, "__2")) return Split(layout, i, 3, Element::kUnderYearDay);
        break;
      case '3': return Split(layout, i, 1, Element::kHour12);
      case '4': return Split(layout, i, 1, Element::kMinute);
      case '5': return Split(layout, i, 1, Element::kSecond);
      case 'P':
        if (at(i, "PM")) return Split(layout, i, 2, Element::kPM);
        break;
      case 'p':
        if (at(i, "pm")) return Split(layout, i, 2, Element::kpm);
        break;
      case '-':
        // The seconds forms come first because "-0700" begins "-070000" and "-07:00" begins
        // "-07:00:00"; "-07" begins them all and comes last.
        if (at(i, "-070000")) return Split(layout, i, 7, Element::kNumSecondsTZ);
        if (at(i, "-07:00:00")) return Split(layout, i, 9, Element::kNumColonSecondsTZ);
        if (at(i, "-0700")) return Split(layout, i, 5, Element::kNumTZ);
        if (at(i, "-07:00")) return Split(layout, i, 6, Element::kNumColonTZ);
        if (at(i, "-07")) return Split(layout, i, 3, Element::kNumShortTZ);
        break;
      case 'Z':
        if (at(i, "Z070000")) return Split(layout, i, 7, Element::kISO8601SecondsTZ);
        if (at(i, "Z07:00:00")) return Split(layout, i, 9, Element::kISO8601ColonSecondsTZ);
        if (at(i, "Z0700")) return Split(layout, i, 5, Element::kISO8601TZ);
        if (at(i, "Z07:00")) return Split(layout, i, 6, Element::kISO8601ColonTZ);
        if (at(i, "Z07")) return Split(layout, i, 3, Element::kISO8601ShortTZ);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char digit = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == digit) ++j;
          // Only a fraction when the run of digits ends here.
          if (!IsDigitAt(layout, j)) {
            Chunk chunk = Split(layout, i, j - i, digit == '0' ? Element::kFracSecond0 : Element::kFracSecond9);
            // The separator is not counted: ".000" spans four characters and gives 3 digits.
            chunk.frac_digits = static_cast<int>(j - i - 1);
            return chunk;
          }
        }
        break;
      default:
        break;
    }
  }
  // With no element left, the whole layout becomes literal text, and kNone tells the caller to
  // stop after matching it.
  return Chunk{layout, Element::kNone, 0, {}};
}

std::string_view TrimLeadingBlanks(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches the literal text of the layout; a blank matches a run of blanks.
bool SkipLiteral(std::string_view& value, std::string_view literal) {
  while (!literal.empty()) {
    if (literal[0] == ' ') {
      // An exhausted value is let through, so blanks at the end of a layout may be missing from
      // the value.
      if (!value.empty() && value[0] != ' ') return false;
      // Both runs are dropped whole, so one blank in the layout matches several in the value and
      // the other way round.
      literal = TrimLeadingBlanks(literal);
      value = TrimLeadingBlanks(value);
      continue;
    }
    if (value.empty() || value[0] != literal[0]) return false;
    literal.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// One or two digits (exactly two when `fixed`).
bool GetNumber(std::string_view& value, bool fixed, int& out) {
  // On failure neither value nor out is changed. From "7:30" a call that is not fixed reads 7 and
  // leaves ":30"; a fixed call refuses it.
  if (!IsDigitAt(value, 0)) return false;
  if (!IsDigitAt(value, 1)) {
    if (fixed) return false;
    out = value[0] - '0';
    value.remove_prefix(1);
    return true;
  }
  out = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return true;
}

// One to three digits (exactly three when `fixed`).
bool GetNumber3(std::string_view& value, bool fixed, int& out) {
  int n = 0;
  size_t i = 0;
  // Stops after three digits even if more follow: "0451" gives 45 and leaves "1".
  for (; i < 3 && IsDigitAt(value, i); ++i) n = n * 10 + (value[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  out = n;
  value.remove_prefix(i);
  return true;
}

bool AllDigits(std::string_view s) {
  // Empty text is refused here, unlike in the helper of the same name in text_checks.cpp.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The index of the name the value starts with (letter case ignored), or -1.
template <size_t N>
int LookupName(const std::array<std::string_view, N>& names, std::string_view& value) {
  for (size_t i = 0; i < N; ++i) {
    if (value.size() >= names[i].size() && strings::EqualFold(value.substr(0, names[i].size()), names[i])) {
      // The name is consumed only on a match, so a result of -1 leaves value as it was.
      value.remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A fraction: a comma or period and `length - 1` digits.
bool ParseFraction(std::string_view value, size_t length) {
  // The length includes the separator: ".123" is checked with length 4.
  return length >= 2 && length <= value.size() && CommaOrPeriod(value[0]) && AllDigits(value.substr(1, length - 1));
}

// "+h" or "-hh" after "GMT" and similar; 0 when absent or out of range.
size_t SignedOffsetLength(std::string_view value) {
  if (value.empty() || (value[0] != '+' && value[0] != '-')) return 0;
  size_t i = 1;
  // The digit loop ends once this passes 12, so a long run of digits cannot overflow it. "+5"
  // gives length 2 and "+13" gives 0.
  int hours = 0;
  while (IsDigitAt(value, i) && hours <= 12) hours = hours * 10 + (value[i++] - '0');
  if (i == 1 || hours > 12) return 0;
  return i;
}

// The length of a zone abbreviation at the start of value, or 0.
size_t TimeZoneLength(std::string_view value) {
  if (value.size() < 3) return 0;
  // These two contain a lower-case letter, so the count of capitals below would miss them.
  if (value.starts_with("ChST") || value.starts_with("MeST")) return 4;
  // An offset that is out of range adds 0, so "GMT+13" yields only the 3 of "GMT" and leaves "+13"
  // to the rest of the layout.
  if (value.starts_with("GMT")) return 3 + SignedOffsetLength(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return SignedOffsetLength(value);
  // Counting goes up to six so that a run longer than five letters is told apart from one of
  // exactly five, and is refused.
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    // Four letters must end in "T", as in "CEST", with "WITA" as the one exception.
    case 4: return (value[3] == 'T' || value.starts_with("WITA")) ? 4 : 0;
    case 5: return value[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

// 2000 is a leap year and 1900 is not. Year 0 counts as one, which matters for layouts without a
// year.
bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(int month, int year) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  // The month must be 1 to 12, or the index leaves the table.
  return kDays[static_cast<size_t>(month - 1)];
}

bool ParseZone(Element element, std::string_view& value) {
  bool iso = element == Element::kISO8601TZ || element == Element::kISO8601ShortTZ ||
             element == Element::kISO8601ColonTZ || element == Element::kISO8601SecondsTZ ||
             element == Element::kISO8601ColonSecondsTZ;
  if (iso && !value.empty() && value[0] == 'Z') {
    value.remove_prefix(1);
    return true;
  }
  // The defaults let forms without minutes or seconds go through the same digit and range checks
  // as the full ones.
  std::string_view hours, minutes = "00", seconds = "00";
  size_t length = 0;
  switch (element) {
    case Element::kISO8601ColonTZ:
    case Element::kNumColonTZ:
      // Each branch tests the size before it indexes, which also covers the sign test on value[0]
      // after the switch.
      if (value.size() < 6 || value[3] != ':') return false;
      hours = value.substr(1, 2), minutes = value.substr(4, 2), length = 6;
      break;
    case Element::kISO8601ShortTZ:
    case Element::kNumShortTZ:
      if (value.size() < 3) return false;
      hours = value.substr(1, 2), length = 3;
      break;
    case Element::kISO8601ColonSecondsTZ:
    case Element::kNumColonSecondsTZ:
      if (value.size() < 9 || value[3] != ':' || value[6] != ':') return false;
      hours = value.substr(1, 2), minutes = value.substr(4, 2), seconds = value.substr(7, 2), length = 9;
      break;
    case Element::kISO8601SecondsTZ:
    case Element::kNumSecondsTZ:
      if (value.size() < 7) return false;
      hours = value.substr(1, 2), minutes = value.substr(3, 2), seconds = value.substr(5, 2), length = 7;
      break;
    // This serves the forms with four digits and no colon, such as "+0530".
    default:
      if (value.size() < 5) return false;
      hours = value.substr(1, 2), minutes = value.substr(3, 2), length = 5;
      break;
  }
  if (value[0] != '+' && value[0] != '-') return false;
  int h = 0, m = 0, s = 0;
  // Each part is a two-character view read as fixed, so a non-digit in either place is refused.
  if (!GetNumber(hours, true, h) || !GetNumber(minutes, true, m) || !GetNumber(seconds, true, s)) return false;
  // Offsets of 24 hours or 60 minutes do occur in the wild.
  if (h > 24 || m > 60 || s > 60) return false;
  value.remove_prefix(length);
  return true;
}

}  // namespace

bool MatchesTimeLayout(std::string_view layout, std::string_view value) {
  // A value of -1 means the layout has not supplied that part. The year has no such mark and stays
  // 0 when it is left out.
  int year = 0, month = -1, day = -1, year_day = -1;
  for (;;) {
    Chunk chunk = NextChunk(layout);
    if (!SkipLiteral(value, chunk.prefix)) return false;
    if (chunk.element == Element::kNone) {
      // The layout is used up, so anything left of the value is a mismatch.
      if (!value.empty()) return false;
      break;
    }
    // Moved on before the switch, because the seconds case looks ahead at what follows.
    layout = chunk.suffix;
    int number = 0;
    switch (chunk.element) {
      case Element::kYear:
        if (value.size() < 2 || !AllDigits(value.substr(0, 2))) return false;
        year = (value[0] - '0') * 10 + (value[1] - '0');
        // Two digits cover 1969 to 2068: 69 becomes 1969 and 68 becomes 2068.
        year += year >= 69 ? 1900 : 2000;
        value.remove_prefix(2);
        break;
      case Element::kLongYear:
        if (value.size() < 4 || !AllDigits(value.substr(0, 4))) return false;
        year = (value[0] - '0') * 1000 + (value[1] - '0') * 100 + (value[2] - '0') * 10 + (value[3] - '0');
        value.remove_prefix(4);
        break;
      case Element::kMonth:
        // A failed lookup gives -1, so 0 after the addition means no match; "Mar" has index 2 and
        // gives 3.
        month = LookupName(kShortMonths, value) + 1;
        if (month == 0) return false;
        break;
      case Element::kLongMonth:
        month = LookupName(kLongMonths, value) + 1;
        if (month == 0) return false;
        break;
      case Element::kNumMonth:
      case Element::kZeroMonth:
        // The range must be checked here, since the month later indexes the table in DaysIn.
        if (!GetNumber(value, chunk.element == Element::kZeroMonth, month) || month < 1 || month > 12) return false;
        break;
      case Element::kWeekDay:
        if (LookupName(kShortDays, value) < 0) return false;
        break;
      case Element::kLongWeekDay:
        if (LookupName(kLongDays, value) < 0) return false;
        break;
      case Element::kDay:
      case Element::kUnderDay:
      case Element::kZeroDay:
        // A single padding blank is allowed, so both " 7" and "7" are read as day 7.
        if (chunk.element == Element::kUnderDay && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        if (!GetNumber(value, chunk.element == Element::kZeroDay, day)) return false;
        break;  // checked against the month and year at the end
      case Element::kUnderYearDay:
      case Element::kZeroYearDay:
        if (chunk.element == Element::kUnderYearDay) {
          // At most two blanks pad the day of the year to three characters, as in "  7".
          for (int i = 0; i < 2 && !value.empty() && value[0] == ' '; ++i) value.remove_prefix(1);
        }
        if (!GetNumber3(value, chunk.element == Element::kZeroYearDay, year_day)) return false;
        break;
      case Element::kHour:
        // One digit is enough, so "7" and "07" both pass. Only the upper bound is tested because
        // GetNumber reads no sign.
        if (!GetNumber(value, false, number) || number > 23) return false;
        break;
      case Element::kHour12:
      case Element::kZeroHour12:
        // The hour is not combined with an AM or PM marker, and 0 passes as well as 12.
        if (!GetNumber(value, chunk.element == Element::kZeroHour12, number) || number > 12) return false;
        break;
      case Element::kMinute:
      case Element::kZeroMinute:
        if (!GetNumber(value, chunk.element == Element::kZeroMinute, number) || number > 59) return false;
        break;
      case Element::kSecond:
      case Element::kZeroSecond: {
        if (!GetNumber(value, chunk.element == Element::kZeroSecond, number) || number > 59) return false;
        // A fraction after the seconds is accepted even when the layout has none.
        if (value.size() >= 2 && CommaOrPeriod(value[0]) && IsDigitAt(value, 1)) {
          Element next = NextChunk(layout).element;
          // The layout's own fraction element comes next and has to find the digits still in the
          // value, so they are left for it.
          if (next == Element::kFracSecond0 || next == Element::kFracSecond9) break;
          // Starts at 2 because the separator and the first digit were already tested; for "05.25"
          // this drops ".25".
          size_t n = 2;
          while (IsDigitAt(value, n)) ++n;
          value.remove_prefix(n);
        }
        break;
      }
      case Element::kPM:
      case Element::kpm: {
        if (value.size() < 2) return false;
        std::string_view marker = value.substr(0, 2);
        bool upper = chunk.element == Element::kPM;
        // The letter case must be the layout's: "PM" takes AM or PM, "pm" takes am or pm.
        if (marker != (upper ? "PM" : "pm") && marker != (upper ? "AM" : "am")) return false;
        value.remove_prefix(2);
        break;
      }
      case Element::kTZ: {
        if (value.starts_with("UTC")) {
          value.remove_prefix(3);
          break;
        }
        size_t length = TimeZoneLength(value);
        if (length == 0) return false;
        value.remove_prefix(length);
        break;
      }
      case Element::kFracSecond0: {
        // One more for the separator. A layout of ".000" takes exactly three digits, and any
        // further ones have to match the rest of the layout.
        size_t length = static_cast<size_t>(chunk.frac_digits) + 1;
        if (!ParseFraction(value, length)) return false;
        value.remove_prefix(length);
        break;
      }
      case Element::kFracSecond9: {
        if (value.size() < 2 || !CommaOrPeriod(value[0]) || !IsDigitAt(value, 1)) break;  // fraction left out
        // The number of nines in the layout plays no part: a fraction of any length passes.
        size_t n = 1;
        while (IsDigitAt(value, n)) ++n;
        value.remove_prefix(n);
        break;
      }
      // The other elements are handled above, so only the numeric zone forms get here.
      default:
        if (!ParseZone(chunk.element, value)) return false;
        break;
    }
  }

  if (year_day >= 0) {
    // Entry m is the number of days in the first m months of a common year: entry 2 is 59, for
    // January and February.
    static constexpr std::array<int, 13> kDaysBefore{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    int m = 0, d = 0;
    if (IsLeap(year)) {
      // In a leap year day 60 is 29 February, which the common-year table cannot express. Later
      // days move back by one to fit it, so day 61 becomes 60 and comes out as 1 March.
      if (year_day == 31 + 29) {
        m = 2, d = 29;
      } else if (year_day > 31 + 29) {
        --year_day;
      }
    }
    // Comes after the leap-year shift, so day 366 passes in a leap year only.
    if (year_day < 1 || year_day > 365) return false;
    if (m == 0) {
      // Dividing by 31 gives the right month or the one before it, and the next line corrects
      // that. Day 60 of a common year gives 2; 59 is below 60, so the month becomes 3 and the day
      // 60 - 59 = 1.
      m = (year_day - 1) / 31 + 1;
      if (kDaysBefore[static_cast<size_t>(m)] < year_day) ++m;
      d = year_day - kDaysBefore[static_cast<size_t>(m - 1)];
    }
    // A month or day that the value also states must agree with the day of the year.
    if ((month >= 0 && month != m) || (day >= 0 && day != d)) return false;
    month = m, day = d;
  } else {
    // Parts the layout leaves out default to 1, so a layout with only a time passes the final date
    // check.
    if (month < 0) month = 1;
    if (day < 0) day = 1;
  }
  // "2023-02-29" fails here and "2024-02-29" passes. Without a year the year is 0, a leap year, so
  // 29 February is accepted.
  return day >= 1 && day <= DaysIn(month, year);
}

}  // namespace korvane::httpvalidation
