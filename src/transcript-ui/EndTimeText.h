#pragma once

#include <string>

namespace tollin {

// When a turn ended, as the turn footer shows it: the time alone (the locale's short time) when
// it lies within the day of `now` in the time zone, else the abbreviated month, the day, the hour
// and the minute in the order and punctuation of the locale. Times are seconds since 2001; the
// locale is an ICU locale name and the zone an Olson id, each empty for the process's own: the
// locale that LC_ALL, LC_TIME or LANG names for times, and the C library's local time (TZ, be it
// a zone's name or a rule, else the system's zone).
std::string endTimeText(double endedAt, double now, const std::string& locale = {},
                        const std::string& timeZone = {});

} // namespace tollin
