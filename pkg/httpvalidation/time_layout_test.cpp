/*
 * Runs one table of layout, value and verdict rows through MatchesTimeLayout and compares the
 * returned flag. The rows move from calendar dates to times, fractions and zones, and end with
 * days of the year. Rejected values mostly sit beside an accepted neighbour, so a changed rule
 * shows up as a particular row.
 */
#include "pkg/httpvalidation/time_layout.h"

#include <gtest/gtest.h>

namespace korvane::httpvalidation {
namespace {

TEST(TimeLayoutTest, Table) {
  struct Case {
    const char* layout;
    const char* value;
    bool ok;
  };
  // The year rows pin the century rule: 1900 divides by 100 but not by 400, so it has no February
  // 29, while 2000 has one. A day of the year must agree with the month and day: March 1, 2024 is
  // 31 + 29 + 1 = 61, so 061 beside March 2 is rejected. 13:15PM fails because a 12-hour element
  // stops at 12.
  const Case cases[] = {
      {"2006-01-02", "2024-01-31", true},
      {"2006-01-02", "2024-02-29", true},   // leap year
      {"2006-01-02", "2023-02-29", false},  // not a leap year
      {"2006-01-02", "1900-02-29", false},
      {"2006-01-02", "2000-02-29", true},
      {"2006-01-02", "2024-04-31", false},
      {"2006-01-02", "2024-13-01", false},
      {"2006-01-02", "2024-00-10", false},
      {"2006-01-02", "2024-1-01", false},  // "01" needs two digits
      {"2006-1-2", "2024-1-5", true},
      {"2006-01-02", "2024-01-31x", false},
      {"2006-01-02", "2024-01", false},
      {"2006-01-02", "", false},
      {"2006-01-02", "24-01-31", false},
      {"02/01/06", "31/12/99", true},
      // times, fractions and zones
      {"2006-01-02T15:04:05Z07:00", "2025-01-31T09:30:00Z", true},
      {"2006-01-02T15:04:05Z07:00", "2025-01-31T09:30:00+05:30", true},
      {"2006-01-02T15:04:05Z07:00", "2025-01-31T09:30:00.123456Z", true},  // fraction not in the layout
      {"2006-01-02T15:04:05Z07:00", "2025-01-31T24:00:00Z", false},
      {"2006-01-02T15:04:05Z07:00", "2025-01-31T09:60:00Z", false},
      {"2006-01-02T15:04:05Z07:00", "2025-01-31T09:30:00", false},
      {"2006-01-02T15:04:05Z07:00", "2025-01-31T09:30:00*05:30", false},
      {"2006-01-02T15:04:05-0700", "2025-01-31T09:30:00Z", false},  // only the Z forms take "Z"
      {"15:04:05.000", "23:59:59.120", true},
      {"15:04:05.000", "23:59:59.12", false},
      {"15:04:05.999", "23:59:59", true},
      {"15:04:05.999", "23:59:59.5", true},
      {"3:04PM", "11:15AM", true},
      {"3:04PM", "13:15PM", false},
      {"3:04pm", "1:15PM", false},
      {"Mon, 02 Jan 2006 15:04:05 MST", "Tue, 10 Nov 2009 23:00:00 UTC", true},
      {"Mon, 02 Jan 2006 15:04:05 MST", "tue, 10 nov 2009 23:00:00 PST", true},
      {"Mon, 02 Jan 2006 15:04:05 MST", "Tue, 10 Nov 2009 23:00:00 pst", false},
      {"Monday January 2 2006", "Friday March 1 2024", true},
      {"Jan _2", "Feb  9", true},
      {"Jan  2", "Feb     9", true},  // a blank matches a run of blanks
      // days of the year
      {"2006-002", "2024-366", true},
      {"2006-002", "2023-366", false},
      {"2006-01-02 002", "2024-03-01 061", true},
      {"2006-01-02 002", "2024-03-02 061", false},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so the streamed layout and value are what
  // identify the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesTimeLayout(c.layout, c.value), c.ok) << c.layout << " <- \"" << c.value << "\"";
  }
}

}  // namespace
}  // namespace korvane::httpvalidation
