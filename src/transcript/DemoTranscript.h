#pragma once

#include "TranscriptItem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tollin {

// A synthetic but plausible transcript for the screenshot mode (200 items, seed 7), the demo
// conversation (seed 42) and loads of the transcript table. Everything comes from SplitMix64
// started at the seed and a fixed vocabulary, so the same count and seed give the same items on
// every machine. Ids are "demo-<index>", revisions 0; only user, agent, tool, plan and turn-end
// items occur.
struct DemoTranscript {
    static std::vector<TranscriptItem> items(std::size_t count, std::uint64_t seed);

    // The drawing steps, each advancing the generator state in a fixed order.
    static std::uint64_t next(std::uint64_t& state);
    static std::uint64_t intBelow(std::uint64_t bound, std::uint64_t& state);
    static std::string sentence(std::uint64_t& state);
    static std::string markdown(std::uint64_t& state);
    static TranscriptItem::Kind kind(std::uint64_t& state);

    // The 76 words of the sample text, in order.
    static const std::vector<std::string_view>& words();
};

} // namespace tollin
