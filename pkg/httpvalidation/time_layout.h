// Checks a date/time text against a layout written in the reference-time
// notation (Mon Jan 2 15:04:05 MST 2006), as used by the "datetime" rule:
// "2006-01-02" accepts 2024-02-29 and rejects 2023-02-29.
#pragma once

#include <string_view>

namespace korvane::httpvalidation {

// True when `value` is a complete, valid date/time in `layout`: every element
// of the layout is present with a value in range (the day exists in its month
// and year), and nothing is left over.
//
// Layout elements: years 2006 06; months 01 1 Jan January; days 02 2 _2;
// days of the year 002 __2; weekdays Mon Monday (checked for spelling only);
// hours 15 03 3; minutes 04 4; seconds 05 5; fractions .000 .999 (or with a
// comma); PM pm; zones MST Z07:00 Z0700 Z07 Z07:00:00 Z070000 -07:00 -0700 -07
// -07:00:00 -070000. A blank in the layout matches any run of blanks.
bool MatchesTimeLayout(std::string_view layout, std::string_view value);

}  // namespace korvane::httpvalidation
