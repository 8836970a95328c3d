// Local calendar time as seconds since 1970, as CTime keeps it: built from
// calendar fields with daylight saving decided by the C library
// (tm_isdst = -1), formatted with strftime codes where "%#" drops leading
// zeros ("%#m/%#d/%y" gives "3/7/05").
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace platform {

using TimeValue = std::int64_t;  // 0 means no time

// 0 when the fields do not form a time (mktime fails). Fields are taken as
// mktime takes them, so a day 32 rolls into the next month; callers that
// need strict fields check them first with IsValidDate.
TimeValue MakeLocalTime(int year, int month, int day, int hour, int minute, int second);

// True when the calendar date exists (month 1..12, day within the month,
// year 1970..2037) and the time of day is 0..23:0..59:0..59.
bool IsValidDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Local calendar fields of a time; false when it cannot be converted.
bool LocalFields(TimeValue t, std::tm& out);

// Formats a time with strftime codes plus the "#" flag (no leading zeros).
// Empty when the time cannot be converted.
std::string FormatTime(TimeValue t, const char* format);

// The wall clock, replaceable by tests.
TimeValue Now();
using ClockFunction = std::function<TimeValue()>;
// Replaces the wall clock; an empty function restores the real one.
void SetClock(ClockFunction clock);

}  // namespace platform
