/*
 * Reads the wall clock and the boot-time clock as seconds in doubles, and shifts the former to the
 * 2001 epoch for now().
 */
#include "Time.h"

#include <chrono>

#include <time.h>

namespace tollin {

double nowSince1970()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monotonicSeconds()
{
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

double now() { return since2001FromUnix(nowSince1970()); }

} // namespace tollin
