#include "Time.h"

#include <chrono>

namespace tollin {

double nowSince1970()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double now() { return since2001FromUnix(nowSince1970()); }

} // namespace tollin
