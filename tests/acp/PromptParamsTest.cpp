/*
 * Checks the messages of a prompt turn: the prompt, its stop reason, cancelling, and steering a
 * session with further content. Tables of JSON texts go through checkReads, which also writes each
 * value it read and reads it again where the type can be written. Stop reasons keep words they do
 * not know, whereas steering outcomes fold them into one known case.
 */
#include <gtest/gtest.h>

#include "MessageCases.h"
#include "PromptParams.h"

namespace tollin {
namespace {

// Words match by exact case, so "END_TURN" is not end_turn: it reads as kind other and keeps its
// spelling for writing. A missing, null or numeric reason fails.
TEST(StopReason, UnknownWordsAreKeptAndWrittenBack)
{
    test::checkReads<PromptResult>({
        {R"({"stopReason":"end_turn"})", PromptResult{StopReason::Case::endTurn}},
        {R"({"stopReason":"max_turn_requests","usage":{}})",
         PromptResult{StopReason::Case::maxTurnRequests}, R"({"stopReason":"max_turn_requests"})"},
        {R"({"stopReason":"END_TURN"})", PromptResult{StopReason("END_TURN")},
         R"({"stopReason":"END_TURN"})"},
        {R"({})", std::nullopt},
        {R"({"stopReason":null})", std::nullopt},
        {R"({"stopReason":1})", std::nullopt},
    });
    EXPECT_EQ(StopReason("END_TURN").kind(), StopReason::Case::other);
    // A reason made from a known word equals one made from its case, so the way it was built does
    // not show in comparisons.
    EXPECT_EQ(StopReason("refusal"), StopReason(StopReason::Case::refusal));
    EXPECT_EQ(StopReason("refusal").kind(), StopReason::Case::refusal);
    EXPECT_EQ(StopReason(StopReason::Case::cancelled).rawValue(), "cancelled");
    // The case other names no word that could be written, so it cannot be used without a text.
    EXPECT_THROW(StopReason(StopReason::Case::other), std::invalid_argument);
}

// The second text differs from the first in the link's missing name alone, and that fails the
// whole prompt. A single block outside an array fails too.
TEST(PromptParams, CarriesContentBlocksAndFailsOnABadOne)
{
    PromptParams params{"s1",
                        {ContentBlock::text("Train it"), ContentBlock::resourceLink("file:///a", "a")}};
    test::checkReads<PromptParams>({
        {R"({"sessionId":"s1","prompt":[{"type":"text","text":"Train it"},
             {"type":"resource_link","uri":"file:///a","name":"a"}]})",
         params},
        {R"({"sessionId":"s1","prompt":[{"type":"text","text":"Train it"},
             {"type":"resource_link","uri":"file:///a"}]})",
         std::nullopt},
        {R"({"sessionId":"s1","prompt":{"type":"text","text":"x"}})", std::nullopt},
        {R"({"prompt":[]})", std::nullopt},
    });
    test::expectWritten(CancelParams{"s1"}, R"({"sessionId":"s1"})");
}

TEST(SteerParams, CarryTheirMetaAndTheOutcomeMapsExactly)
{
    // No third argument is given, so the _meta expected below comes from the default of
    // SteerParams.
    SteerParams params{"s1", {ContentBlock::text("also")}};
    test::expectWritten(params, R"({"sessionId":"s1","prompt":[{"type":"text","text":"also"}],
        "_meta":{"steering":{"idleBehavior":"promptRequired"}}})");
    // On reading, _meta must be there, since the default does not fill in for it, but its shape is
    // free: [1] is kept as it came.
    test::checkReads<SteerParams>({
        {R"({"sessionId":"s1","prompt":[{"type":"text","text":"also"}],
             "_meta":{"steering":{"idleBehavior":"promptRequired"}}})",
         params},
        {R"({"sessionId":"s1","prompt":[{"type":"text","text":"also"}],"_meta":[1]})",
         SteerParams{"s1", {ContentBlock::text("also")}, JSONValue::array({1})}},
        {R"({"sessionId":"s1","prompt":[{"type":"text","text":"also"}]})", std::nullopt},
    });

    struct Case {
        const char* json;
        std::optional<SteerOutcome> outcome;
    };
    const Case cases[] = {
        {R"({"outcome":"promptRequired"})", SteerOutcome::promptRequired},
        {R"({"outcome":"injected"})", SteerOutcome::injected},
        {R"({"outcome":"PromptRequired"})", SteerOutcome::injected},
        {R"({"outcome":"queued"})", SteerOutcome::injected},
        {R"({})", std::nullopt},
    };
    // Reading and mapping are separate steps: a missing outcome already throws in decode, while
    // any word but the exact "promptRequired" in this table decodes and then maps to injected.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        JSONValue value = JSONValue::parse(c.json);
        if (c.outcome)
            EXPECT_EQ(steerOutcome(value.decode<SteerResult>()), *c.outcome);
        else
            EXPECT_THROW(value.decode<SteerResult>(), JSONDecodingError);
    }
}

} // namespace
} // namespace tollin
