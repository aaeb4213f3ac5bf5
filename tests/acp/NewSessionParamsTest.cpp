/*
 * Pins down the JSON of the messages that open, resume, list and configure a session, and how
 * leniently each reply is read. Requests are built as values, written and compared with a literal
 * text; replies start as texts and go through checkReads, which decodes them and expects either a
 * given value or a JSONDecodingError. Two requests are also read back from their own JSON. The
 * last test leaves JSON aside and turns a session's update time into seconds.
 */
#include <gtest/gtest.h>

#include "MessageCases.h"
#include "NewSessionParams.h"

namespace tollin {
namespace {

// The two environment pairs come out as an array of name and value objects, in this order, not as
// one object keyed by variable name.
const McpServerStdio kTools{"tollin-tools",
                            "/opt/tollin/tollin-tools",
                            {"mcp", "--db", "/d/tollin.sqlite"},
                            {{"HF_TOKEN", "hf_x"}, {"OPENALEX_API_KEY", "k"}}};

// Whole JSON values are compared, so a surplus key, even one holding null, fails here just as a
// missing key does.
TEST(NewSessionParams, AreWrittenWithExactlyTheKeysAgentsRead)
{
    // Empty and absent differ on the wire: the empty server list is still written as [], while the
    // two std::nullopt fields leave no key at all.
    test::expectWritten(NewSessionParams{"/p", {}, std::nullopt, std::nullopt},
                        R"({"cwd":"/p","mcpServers":[]})");
    test::expectWritten(McpServerStdio{"bare", "/bin/tool", {}, {}},
                        R"({"name":"bare","command":"/bin/tool","args":[],"env":[]})");
    // The plain text given to SystemPrompt::appending becomes an object with the mode "append" and
    // a content array of one text block.
    test::expectWritten(
        NewSessionParams{"/p", {kTools}, std::vector<std::string>{"/q"},
                         SystemPrompt::appending("Keep notes.")},
        R"({"cwd":"/p","additionalDirectories":["/q"],
            "mcpServers":[{"name":"tollin-tools","command":"/opt/tollin/tollin-tools",
                           "args":["mcp","--db","/d/tollin.sqlite"],
                           "env":[{"name":"HF_TOKEN","value":"hf_x"},
                                  {"name":"OPENALEX_API_KEY","value":"k"}]}],
            "systemPrompt":{"mode":"append","content":[{"type":"text","text":"Keep notes."}]}})");
    test::expectWritten(ResumeSessionParams{"s1", "/p", {}, std::nullopt, std::nullopt},
                        R"({"sessionId":"s1","cwd":"/p","mcpServers":[]})");
    test::expectWritten(ListSessionsParams{"/p", std::nullopt}, R"({"cwd":"/p"})");
    test::expectWritten(ListSessionsParams{"/p", "c2"}, R"({"cwd":"/p","cursor":"c2"})");
    test::expectWritten(SetConfigOptionParams{"s1", "model", "fast"},
                        R"({"sessionId":"s1","configId":"model","value":"fast"})");

    // The texts above check writing alone; these two trips check that the reader takes back what
    // the writer gives, nested server included.
    NewSessionParams params{"/p", {kTools}, std::nullopt, SystemPrompt::appending("x")};
    EXPECT_EQ(JSONValue::encoding(params).decode<NewSessionParams>(), params);
    // An optional holding an empty vector is not equal to std::nullopt, so the empty list has to
    // survive the trip as a present one.
    ResumeSessionParams resume{"s1", "/p", {kTools}, std::vector<std::string>{}, std::nullopt};
    EXPECT_EQ(JSONValue::encoding(resume).decode<ResumeSessionParams>(), resume);
}

// Gives the value that {"id":"model","name":"Model"} must read as; whatever else ConfigOption
// holds stays at its default.
ConfigOption modelOption()
{
    ConfigOption option;
    option.id = "model";
    option.name = "Model";
    return option;
}

// A missing configOptions, or one that is a string or an object, reads as an empty list. Inside an
// array each entry stands alone: {"id":1} is dropped and the model option before it stays. The
// session id gets no such leniency, so {"configOptions":[]} fails.
TEST(NewSessionResult, ConfigOptionsNeverFailTheResult)
{
    test::checkReads<NewSessionResult>({
        {R"({"sessionId":"s1"})", NewSessionResult{"s1", {}}},
        {R"({"sessionId":"s1","configOptions":"model"})", NewSessionResult{"s1", {}}},
        {R"({"sessionId":"s1","configOptions":{"id":"model","name":"Model"}})",
         NewSessionResult{"s1", {}}},
        {R"({"sessionId":"s1","configOptions":[{"id":"model","name":"Model"},{"id":1}]})",
         NewSessionResult{"s1", {modelOption()}}},
        {R"({"configOptions":[]})", std::nullopt},
        {R"(null)", std::nullopt},
    });
    // Nothing is required here, so {} reads, but the reply must still be an object: null and []
    // both fail.
    test::checkReads<ResumeSessionResult>({
        {R"({})", ResumeSessionResult{}},
        {R"({"configOptions":null})", ResumeSessionResult{}},
        {R"({"configOptions":[{"id":"model","name":"Model"}]})", ResumeSessionResult{{modelOption()}}},
        {R"(null)", std::nullopt},
        {R"([])", std::nullopt},
    });
    test::checkReads<SetConfigOptionResult>({
        {R"({"configOptions":[5,{"id":"model","name":"Model"}]})",
         SetConfigOptionResult{{modelOption()}}},
        {R"("done")", std::nullopt},
    });
}

// Unlike config options, sessions are not skipped one by one: the second entry of s1 and s2 lacks
// its cwd, and the good first one is lost with it. A null title counts as absent and is not
// written back, while a title of 5 fails.
TEST(ListSessionsResult, OneUnreadableSessionFailsTheList)
{
    test::checkReads<ListSessionsResult>({
        {R"({"sessions":[{"sessionId":"s1","cwd":"/p","title":null,"updatedAt":"2024-05-01T12:00:00Z"}],
             "nextCursor":"c2"})",
         ListSessionsResult{{{"s1", "/p", std::nullopt, "2024-05-01T12:00:00Z"}}, "c2"},
         R"({"sessions":[{"sessionId":"s1","cwd":"/p","updatedAt":"2024-05-01T12:00:00Z"}],
             "nextCursor":"c2"})"},
        {R"({"sessions":[]})", ListSessionsResult{{}, std::nullopt}},
        {R"({"sessions":[{"sessionId":"s1","cwd":"/p"},{"sessionId":"s2"}]})", std::nullopt},
        {R"({"sessions":[{"sessionId":"s1","cwd":"/p","title":5}]})", std::nullopt},
        {R"({})", std::nullopt},
    });
}

// Dates count seconds from the start of 2001 in UTC, as the case expecting 0.0 shows, so the Unix
// time of noon is reduced by 978307200.
TEST(SessionInfo, ReadsTheUpdateTimeWithOrWithoutAFraction)
{
    // 2024-05-01T12:00:00Z is 1714564800 seconds after 1970.
    const double noon = 1714564800.0 - 978307200.0;
    struct Case {
        std::optional<std::string> text;
        std::optional<double> date;
    };
    // Offsets are taken off to reach UTC, with or without a colon: 14:00 at +0200 and 09:30 at
    // -02:30 are both 12:00. A text with no zone, a day the month lacks, hour 24 or a point
    // without digits gives no date.
    const Case cases[] = {
        {"2024-05-01T12:00:00.250Z", noon + 0.25},
        {"2024-05-01T12:00:00Z", noon},
        {"2024-05-01T14:00:00+0200", noon},
        {"2024-05-01T09:30:00-02:30", noon},
        {"2001-01-01T00:00:00Z", 0.0},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-02-30T12:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("absent"));
        SessionInfo info{"s1", "/p", std::nullopt, c.text};
        auto date = info.updatedDate();
        // An assertion that fails leaves the test here, so past this line both dates are present
        // or both absent, and *c.date can be read whenever date is set.
        ASSERT_EQ(date.has_value(), c.date.has_value());
        if (date) {
            EXPECT_DOUBLE_EQ(*date, *c.date);
        }
    }
}

} // namespace
} // namespace tollin
