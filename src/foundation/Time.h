#pragma once

namespace tollin {

// Times in the database and in stored JSON are seconds since 2001-01-01 00:00:00 UTC.
inline constexpr double kSeconds1970To2001 = 978307200.0;

// The current time as seconds since 2001-01-01 00:00:00 UTC.
double now();

// The current time as seconds since 1970-01-01 00:00:00 UTC.
double nowSince1970();

// Seconds on a monotonic clock that keeps counting while the computer sleeps, for waits that
// must end on time even across a suspend.
double monotonicSeconds();

inline double since2001FromUnix(double unixSeconds) { return unixSeconds - kSeconds1970To2001; }
inline double unixFromSince2001(double seconds) { return seconds + kSeconds1970To2001; }

} // namespace tollin
