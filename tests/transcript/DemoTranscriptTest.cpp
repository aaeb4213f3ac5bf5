/*
 * Pins down the generated demo transcript: the random numbers behind it, its word list, and the
 * items that come out for a given count and seed. Fixed hashes and a few spelled-out items hold
 * the output still, while a run of 2000 items checks the rules on ids, texts and lengths. The text
 * form of durations is tested here too.
 */
#include <gtest/gtest.h>

#include "ItemPrinting.h"
#include "DemoTranscript.h"
#include "DurationText.h"

namespace tollin {

namespace {

// FNV-1a over the stored form: a change in any drawn value changes it.
std::uint64_t hashOf(const std::string& bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The bytes are taken as unsigned: a signed char above 0x7F would be widened with ones and
    // change the upper bits of the hash. The product wraps modulo 2^64, as unsigned arithmetic
    // does.
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

TEST(DemoTranscript, DrawsFromSplitMix64)
{
    // The published SplitMix64 outputs for seed 0 and for seed 1234567.
    std::uint64_t state = 0;
    // Each call advances the state it is given, so the second call on the same variable yields the
    // second output.
    EXPECT_EQ(DemoTranscript::next(state), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(DemoTranscript::next(state), 0x6E789E6AA1B965F4ull);
    state = 1234567;
    EXPECT_EQ(DemoTranscript::next(state), 6457827717110365317ull);
    EXPECT_EQ(DemoTranscript::next(state), 3203168211198807973ull);

    const auto& words = DemoTranscript::words();
    ASSERT_EQ(words.size(), 76u);
    EXPECT_EQ(words.front(), "the");
    EXPECT_EQ(words.back(), "own");
}

TEST(DemoTranscript, SameCountAndSeedGiveTheSameItems)
{
    EXPECT_TRUE(DemoTranscript::items(0, 7).empty());
    const auto items = DemoTranscript::items(200, 7);
    EXPECT_EQ(items, DemoTranscript::items(200, 7));
    EXPECT_NE(items, DemoTranscript::items(200, 42));
    // The count only says where to stop: the first 37 items equal those of the run of 200. A draw
    // that depended on the count would break this.
    const auto prefix = DemoTranscript::items(37, 7);
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), items.begin()));

    // Hashes of the stored form, from a separate implementation of the drawing rules.
    EXPECT_EQ(hashOf(encodeTranscript(DemoTranscript::items(200, 7))), 5847617000899657764ull);
    EXPECT_EQ(hashOf(encodeTranscript(DemoTranscript::items(50, 0))), 11187838775365748785ull);
}

TEST(DemoTranscript, FirstItemsOfTheScreenshotTranscript)
{
    using Item = TranscriptItem;
    const auto items = DemoTranscript::items(6, 7);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0], Item("demo-0", Item::Tool{"Search for learning_rate", ToolKind::search,
                                                  ToolCallStatus::completed}));
    EXPECT_EQ(items[1], Item("demo-1", Item::User{"The run measured accuracy on the held out "
                                                  "split and the loss fell steadily."}));
    const auto* agent = std::get_if<Item::Agent>(&items[2].kind);
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->text.starts_with("Is frozen now tokens per second doubled once the batch "
                                        "fit in memory on one device. The checkpoint"));
    const auto* end = std::get_if<Item::TurnEnd>(&items[4].kind);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->seconds, 31);
    EXPECT_TRUE(end->text.starts_with("Once the batch fit in memory on one device and nothing"));
}

TEST(DemoTranscript, ItemsKeepTheirShape)
{
    const auto items = DemoTranscript::items(2000, 42);
    const std::string fence = "```swift\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TranscriptItem& item = items[i];
        SCOPED_TRACE(item.id());
        EXPECT_EQ(item.id(), "demo-" + std::to_string(i));
        EXPECT_EQ(item.revision, 0);
        EXPECT_FALSE(std::holds_alternative<TranscriptItem::Thought>(item.kind));
        EXPECT_FALSE(std::holds_alternative<TranscriptItem::Notice>(item.kind));
        if (const auto* end = std::get_if<TranscriptItem::TurnEnd>(&item.kind)) {
            EXPECT_EQ(end->endedAt, 814092800.0); // 2026-10-19 08:53:20 UTC
            EXPECT_GE(end->seconds, 4);
            EXPECT_LE(end->seconds, 93);
        }
        if (const auto* user = std::get_if<TranscriptItem::User>(&item.kind)) {
            // std::isupper needs a value in the range of unsigned char; a negative char would be
            // undefined behaviour.
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(user->text.front())));
            EXPECT_TRUE(user->text.ends_with("."));
            // "own" is the last entry of the word list, and no prompt may end on it.
            EXPECT_FALSE(user->text.ends_with(" own."));
        }
        if (const auto* agent = std::get_if<TranscriptItem::Agent>(&item.kind)) {
            EXPECT_FALSE(agent->text.starts_with("```"));
        }
    }
}

TEST(DurationText, ShowsSecondsMinutesOrHours)
{
    // From a minute up, the two largest units are shown: 3725 seconds are 1h 2m 5s and read "1h
    // 2m". Hours are not turned into days, so 90061 seconds read "25h 1m".
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {-5, "-5s"},  {0, "0s"},      {45, "45s"},      {59, "59s"},       {60, "1m 0s"},
        {65, "1m 5s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {3725, "1h 2m"}, {90061, "25h 1m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
}

} // namespace
} // namespace tollin
