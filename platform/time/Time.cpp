/*
 * Builds, checks and formats local calendar times held as seconds since 1970, through mktime,
 * localtime_r and strftime, and supplies the current time. Now reads a replaceable clock kept in a
 * function-local static that SetClock writes; while that function is empty, Now falls back to
 * std::time.
 */
#include "platform/time/Time.h"

#include <cstring>
#include <utility>

namespace platform {

namespace {
ClockFunction& ClockOverride() {
  static ClockFunction clock;
  return clock;
}
}  // namespace

TimeValue MakeLocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime signals failure with -1, which becomes the 0 that means no time.
  if (t == static_cast<std::time_t>(-1)) return 0;
  return static_cast<TimeValue>(t);
}

bool IsValidDate(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1970 || year > 2037 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDays[month - 1];
  // Gregorian rule: 2004 and 2000 get 29 days, 2001 keeps 28.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) days = 29;
  return day <= days && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
         second <= 59;
}

bool LocalFields(TimeValue t, std::tm& out) {
  std::time_t tt = static_cast<std::time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

std::string FormatTime(TimeValue t, const char* format) {
  std::tm tm{};
  if (format == nullptr || !LocalFields(t, tm)) return {};
  std::string out;
  char buf[64];
  for (const char* p = format; *p != '\0'; ++p) {
    // A lone '%' at the very end is copied as it is.
    if (*p != '%' || p[1] == '\0') {
      out.push_back(*p);
      continue;
    }
    bool noZero = false;
    ++p;
    if (*p == '#') {
      noZero = true;
      ++p;
      // A format ending in "%#" stops there, writing neither character.
      if (*p == '\0') break;
    }
    char spec[3] = {'%', *p, '\0'};
    // Each code goes to strftime by itself; n is 0 when the text would not fit in 64 bytes, which
    // leaves that piece empty.
    size_t n = std::strftime(buf, sizeof buf, spec, &tm);
    std::string piece(buf, n);
    if (noZero) {
      // Drop leading zeros of a numeric field, keeping at least one digit.
      size_t z = 0;
      while (z + 1 < piece.size() && piece[z] == '0') ++z;
      // For example "03" loses one zero and gives "3", while "00" keeps its last "0".
      piece.erase(0, z);
    }
    out += piece;
  }
  return out;
}

TimeValue Now() {
  if (auto& clock = ClockOverride(); clock) return clock();
  return static_cast<TimeValue>(std::time(nullptr));
}

void SetClock(ClockFunction clock) { ClockOverride() = std::move(clock); }

}  // namespace platform
