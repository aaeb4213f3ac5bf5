#pragma once

#include <cstdint>
#include <string>

namespace tollin {

// A count of whole seconds as the turn footer and the working row show it: "45s" below a minute
// (negative counts included), "1m 5s" below an hour, "1h 2m" from an hour on.
std::string durationText(std::int64_t seconds);

} // namespace tollin
