#pragma once

#include <ostream>

#include "TranscriptItem.h"

namespace tollin {

// Failures show an item as its stored form.
inline void PrintTo(const TranscriptItem& item, std::ostream* out)
{
    *out << encodeTranscript({item});
}

} // namespace tollin
