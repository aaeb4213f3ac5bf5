/*
 * Checks the permission request, with its tool call and options, and the answer that goes back.
 * Both meet words they do not know, but differently: an option keeps an unknown kind as sent,
 * while an unknown outcome is read as cancelled.
 */
#include <gtest/gtest.h>

#include "MessageCases.h"
#include "RequestPermissionParams.h"

namespace tollin {
namespace {

TEST(RequestPermissionParams, ReadsOptionsWithUnknownKindsKept)
{
    ToolCallUpdate call;
    call.toolCallId = "t1";
    call.title = "Run tests";
    call.kind = ToolKind::execute;
    // The first kind is given as a known case, the second as a word that has none; "allow_folder"
    // must be written back unchanged.
    RequestPermissionParams params{
        "s1",
        call,
        {{"a", "Allow", PermissionOptionKindWords::Case::allowOnce},
         {"b", "Allow for this folder", PermissionOptionKind("allow_folder")}}};
    // An unknown kind is accepted but a missing one is not. The tool call needs its toolCallId,
    // though a title may be absent, and the options list itself is required.
    test::checkReads<RequestPermissionParams>({
        {R"({"sessionId":"s1","toolCall":{"toolCallId":"t1","title":"Run tests","kind":"execute"},
             "options":[{"optionId":"a","name":"Allow","kind":"allow_once"},
                        {"optionId":"b","name":"Allow for this folder","kind":"allow_folder"}]})",
         params,
         R"({"sessionId":"s1","toolCall":{"toolCallId":"t1","title":"Run tests","kind":"execute"},
             "options":[{"optionId":"a","name":"Allow","kind":"allow_once"},
                        {"optionId":"b","name":"Allow for this folder","kind":"allow_folder"}]})"},
        {R"({"sessionId":"s1","toolCall":{"toolCallId":"t1"},
             "options":[{"optionId":"a","name":"Allow"}]})",
         std::nullopt},
        {R"({"sessionId":"s1","toolCall":{"title":"no id"},"options":[]})", std::nullopt},
        {R"({"sessionId":"s1","toolCall":{"toolCallId":"t1"}})", std::nullopt},
    });
    EXPECT_EQ(PermissionOptionKind("allow_once"),
              PermissionOptionKind(PermissionOptionKindWords::Case::allowOnce));
    EXPECT_EQ(PermissionOptionKind("reject_always").kind(),
              PermissionOptionKindWords::Case::rejectAlways);
}

// Selected must name an option, so without optionId it fails instead of turning into cancelled. A
// missing outcome fails as well, and an optionId sent along with cancelled is dropped on writing.
TEST(PermissionOutcome, IsNestedInTheResultAndReadsUnknownWordsAsCancelled)
{
    test::checkReads<PermissionOutcome>({
        {R"({"outcome":"selected","optionId":"a"})", PermissionOutcome::selected("a")},
        {R"({"outcome":"selected"})", std::nullopt},
        {R"({"outcome":"dismissed"})", PermissionOutcome::cancelled()},
        {R"({"outcome":"cancelled","optionId":"a"})", PermissionOutcome::cancelled(),
         R"({"outcome":"cancelled"})"},
        {R"({"optionId":"a"})", std::nullopt},
    });
    // The result wraps the outcome object under a key of the same name, hence "outcome" twice, one
    // inside the other.
    test::expectWritten(RequestPermissionResult{PermissionOutcome::cancelled()},
                        R"({"outcome":{"outcome":"cancelled"}})");
    test::expectWritten(RequestPermissionResult{PermissionOutcome::selected("b")},
                        R"({"outcome":{"outcome":"selected","optionId":"b"}})");
    EXPECT_NE(PermissionOutcome::selected("a"), PermissionOutcome::selected("b"));
}

} // namespace
} // namespace tollin
