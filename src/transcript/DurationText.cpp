/*
 * Writes a count of seconds in at most two units, cutting off the remainder: 3725 gives "1h 2m".
 */
#include "DurationText.h"

#include <fmt/format.h>

namespace tollin {

std::string durationText(std::int64_t seconds)
{
    if (seconds < 60)
        return fmt::format("{}s", seconds);
    if (seconds < 3600)
        return fmt::format("{}m {}s", seconds / 60, seconds % 60);
    return fmt::format("{}h {}m", seconds / 3600, seconds % 3600 / 60);
}

} // namespace tollin
