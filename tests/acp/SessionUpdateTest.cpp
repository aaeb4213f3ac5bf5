/*
 * Checks the updates an agent sends during a session, alone and inside their notification. The
 * "sessionUpdate" word selects the case, and each case has its own rule for bad input: fail the
 * update, skip the entry, or read the field as absent. A kind that is not known is kept with its
 * whole JSON. The closing tests cover comparison, error paths, the plain word readers and hashing.
 */
#include <unordered_set>

#include <gtest/gtest.h>

#include "MessageCases.h"
#include "SessionUpdate.h"

namespace tollin {
namespace {

// Without a messageId the chunk equals one read from JSON where that key is missing or null; a
// number there fails the read.
ContentChunk chunk(std::string text, std::optional<std::string> messageId = std::nullopt)
{
    return ContentChunk{ContentBlock::text(std::move(text)), std::move(messageId)};
}

// Sets the id alone, so the other fields stay absent and a test adds just those its JSON carries.
ToolCallUpdate update(std::string id)
{
    ToolCallUpdate u;
    u.toolCallId = std::move(id);
    return u;
}

TEST(SessionUpdate, ReadsEveryKindAsAgentsSendIt)
{
    // Tool call content is held as raw JSON: the number, the string and the object must all come
    // back as they were, in order.
    ToolCall call{"t1", "Read a.py", ToolKind::read, ToolCallStatus::pending,
                  std::vector<JSONValue>{JSONValue(1), JSONValue("x"), JSONValue::object({{"k", 2}})},
                  std::vector<ToolCallLocation>{{"/p/a.py", 12}}};
    ToolCallUpdate progress = update("t1");
    progress.status = ToolCallStatus::inProgress;
    // Present but empty, which is not the same as absent: it has to be written back as
    // "content":[].
    progress.content = std::vector<JSONValue>{};
    // Two texts below must shrink to just this id and title. In the first, one location without a
    // path discards the whole list, including the readable "/a"; in the second, a line of 2.5 does
    // the same. The title is stricter, and 5 there fails the update.
    ToolCallUpdate odd = update("t2");
    odd.title = "Move";
    // Serves as input, as the expected payload and as the expected output, so nothing in a kind
    // that is not known may be lost, not even the odd size.
    const char* usage = R"({"sessionUpdate":"usage_update","used":5,"size":[1.5]})";
    // The entry 7 beside this option is skipped, but a missing list or an object in its place
    // fails the update, unlike in NewSessionResult, where the same faults read as an empty list.
    ConfigOption model;
    model.id = "model";
    model.name = "Model";

    // Commands are read one by one: those without a name and the bare string are dropped, a
    // description that is missing or 3 becomes "", and an input without a hint becomes absent.
    // Five entries thus leave init, web and plan. Plan entries are strict instead, and one without
    // a priority fails the update. The kind "Plan" with a capital is unknown, so its entries of 5
    // are never looked at and do no harm.
    test::checkReads<SessionUpdate>({
        {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hi"}})",
         SessionUpdate::agentMessageChunk(chunk("Hi"))},
        {R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"Q"},
             "messageId":"m1"})",
         SessionUpdate::userMessageChunk(chunk("Q", "m1")),
         R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"Q"},
             "messageId":"m1"})"},
        {R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hm"},
             "messageId":null})",
         SessionUpdate::agentThoughtChunk(chunk("hm"))},
        {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hi"},
             "messageId":5})",
         std::nullopt},
        {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"resource_link","uri":"u"}})",
         std::nullopt},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Read a.py","kind":"read",
             "status":"pending","content":[1,"x",{"k":2}],
             "locations":[{"path":"/p/a.py","line":12}]})",
         SessionUpdate::toolCall(call),
         R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Read a.py","kind":"read",
             "status":"pending","content":[1,"x",{"k":2}],
             "locations":[{"path":"/p/a.py","line":12}]})"},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t1"})", std::nullopt},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"T","content":{}})",
         std::nullopt},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"in_progress",
             "content":[]})",
         SessionUpdate::toolCallUpdate(progress),
         R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"in_progress",
             "content":[]})"},
        // Unknown words and unreadable location lists read as absent.
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t2","title":"Move","kind":"teleport",
             "status":"inProgress","locations":[{"path":"/a"},{"line":3}]})",
         SessionUpdate::toolCallUpdate(odd)},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t2","title":"Move","kind":4,
             "locations":[{"path":"/a","line":2.5}]})",
         SessionUpdate::toolCallUpdate(odd)},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t2","title":5})", std::nullopt},
        {R"({"sessionUpdate":"tool_call_update","title":"no id"})", std::nullopt},
        {R"({"sessionUpdate":"plan","entries":[
              {"content":"Train","status":"pending","priority":"high","extra":1}]})",
         SessionUpdate::plan({{"Train", "pending", "high"}}),
         R"({"sessionUpdate":"plan","entries":[
              {"content":"Train","status":"pending","priority":"high"}]})"},
        {R"({"sessionUpdate":"plan","entries":[]})", SessionUpdate::plan({})},
        {R"({"sessionUpdate":"plan","entries":[{"content":"Train","status":"pending"}]})",
         std::nullopt},
        {R"({"sessionUpdate":"config_option_update","configOptions":[7,{"id":"model","name":"Model"}]})",
         SessionUpdate::configOptions({model})},
        {R"({"sessionUpdate":"config_option_update"})", std::nullopt},
        {R"({"sessionUpdate":"config_option_update","configOptions":{}})", std::nullopt},
        {R"({"sessionUpdate":"available_commands_update","availableCommands":[
              {"name":"init"},{"description":"nameless"},"text",
              {"name":"web","description":"Search","input":{"hint":"query"}},
              {"name":"plan","description":3,"input":{}}]})",
         SessionUpdate::availableCommands(
             {{"init", "", std::nullopt}, {"web", "Search", AvailableCommand::Input{"query"}},
              {"plan", "", std::nullopt}}),
         R"({"sessionUpdate":"available_commands_update","availableCommands":[
              {"name":"init","description":""},
              {"name":"web","description":"Search","input":{"hint":"query"}},
              {"name":"plan","description":""}]})"},
        {R"({"sessionUpdate":"available_commands_update","availableCommands":null})",
         std::nullopt},
        {usage, SessionUpdate::unknown("usage_update", JSONValue::parse(usage)), usage},
        {R"({"sessionUpdate":"Plan","entries":5})",
         SessionUpdate::unknown("Plan", JSONValue::parse(R"({"sessionUpdate":"Plan","entries":5})"))},
        {R"({"content":{"type":"text","text":"Hi"}})", std::nullopt},
        {R"({"sessionUpdate":3})", std::nullopt},
    });
}

// The tool call and the update carry the same id and title and nothing else, so it is the kind of
// update that must tell them apart. The last line shows that separately built equals still match.
TEST(SessionUpdate, CasesWithTheSameFieldsDifferByKind)
{
    ToolCall call{"t1", "T", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    ToolCallUpdate same = update("t1");
    same.title = "T";
    EXPECT_NE(SessionUpdate::toolCall(call), SessionUpdate::toolCallUpdate(same));
    EXPECT_NE(SessionUpdate::agentMessageChunk(chunk("a")), SessionUpdate::userMessageChunk(chunk("a")));
    EXPECT_EQ(SessionUpdate::agentMessageChunk(chunk("a")), SessionUpdate::agentMessageChunk(chunk("a")));
}

TEST(SessionNotification, FailsWholeWhenItsUpdateDoesNotRead)
{
    // The extra _meta is accepted but not written back. An update without its "sessionUpdate" word
    // takes the notification down with it, even though the session id is good.
    test::checkReads<SessionNotification>({
        {R"({"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk",
             "content":{"type":"text","text":"Hi"}},"_meta":{}})",
         SessionNotification{"s1", SessionUpdate::agentMessageChunk(chunk("Hi"))},
         R"({"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk",
             "content":{"type":"text","text":"Hi"}}})"},
        {R"({"sessionId":"s1","update":{"content":{"type":"text","text":"Hi"}}})", std::nullopt},
        {R"({"update":{"sessionUpdate":"plan","entries":[]}})", std::nullopt},
        {R"({"sessionId":"s1"})", std::nullopt},
    });
    // EXPECT_THROW would check the type alone; catching the error by hand gives access to its
    // message.
    try {
        JSONValue::parse(R"({"sessionId":"s","update":{"sessionUpdate":"plan","entries":[{}]}})")
            .decode<SessionNotification>();
        // Reached just when decode returns without throwing.
        FAIL() << "an empty plan entry was read";
    } catch (const JSONDecodingError& error) {
        // The path runs from the outermost key inwards, with the array index in brackets. The
        // entry lacks content, status and priority, and content is the one named.
        EXPECT_STREQ(error.what(), "update.entries[0].content: key not found");
    }
}

// Read on their own, words are strict: "Delete" and "inProgress" throw, whereas inside a
// tool_call_update an unknown word leaves the field absent. The lookup toolKindFromRaw answers
// std::nullopt instead of throwing.
TEST(ToolKind, WordsAloneReadStrictly)
{
    EXPECT_EQ(rawValue(ToolKind::switchMode), "switch_mode");
    // The underscore is there because delete is a C++ keyword; the written word has none.
    EXPECT_EQ(rawValue(ToolKind::delete_), "delete");
    EXPECT_EQ(readToolKind(JSONValue("delete")), ToolKind::delete_);
    EXPECT_THROW(readToolKind(JSONValue("Delete")), JSONDecodingError);
    EXPECT_EQ(readToolCallStatus(JSONValue("in_progress")), ToolCallStatus::inProgress);
    EXPECT_THROW(readToolCallStatus(JSONValue("inProgress")), JSONDecodingError);
    EXPECT_EQ(toolKindFromRaw("teleport"), std::nullopt);
}

// The set drops a duplicate when hash and equality agree on it. The first two commands collapse
// into one, and the third stays because it has no input, so three entries leave two.
TEST(AvailableCommand, EqualCommandsHashEqually)
{
    std::unordered_set<AvailableCommand> commands{
        {"web", "Search", AvailableCommand::Input{"query"}},
        {"web", "Search", AvailableCommand::Input{"query"}},
        {"web", "Search", std::nullopt},
    };
    EXPECT_EQ(commands.size(), 2u);
}

} // namespace
} // namespace tollin
