// A turn streamed by the scripted agent on the official SDK through our ACP client, folded.
#include <gtest/gtest.h>

#include "ScriptedAgent.h"
#include "Transcript.h"

namespace tollin {
namespace {

using test::answer;
using test::scenario;
using test::ScriptedAgent;

// Wraps one session update in an object under the key "update". The step carries no session id, so
// the "S1" checked on each received notification has to come from outside the script.
JSONValue step(JSONValue::Object update)
{
    return JSONValue::object({{"update", JSONValue(std::move(update))}});
}

// Builds a text content block. Two chunks with the same messageId can carry pieces of one
// sentence, so any space between them must be part of the words, as in "The baseline ".
JSONValue text(const std::string& words)
{
    return JSONValue::object({{"type", "text"}, {"text", words}});
}

JSONValue entry(const char* content, const char* priority, const char* status)
{
    return JSONValue::object({{"content", content}, {"priority", priority}, {"status", status}});
}

// Interleaves updates that add items, change earlier ones or leave no trace, so the expected JSON
// pins both the order of items and how often each was revised.
TEST(TranscriptPeer, FoldsATurnStreamedThroughTheClient)
{
    JSONValue::Array steps = {
        step({{"sessionUpdate", "agent_thought_chunk"},
              {"content", text("Let me look")},
              {"messageId", "m1"}}),
        step({{"sessionUpdate", "plan"},
              {"entries", JSONValue::array({entry("Read the code", "high", "in_progress"),
                                            entry("Run it", "medium", "pending")})}}),
        step({{"sessionUpdate", "tool_call"},
              {"toolCallId", "call_1"},
              {"title", "mcp__tollin__experiment_tree"},
              {"kind", "other"},
              {"status", "pending"}}),
        step({{"sessionUpdate", "tool_call_update"},
              {"toolCallId", "call_1"},
              {"status", "completed"}}),
        step({{"sessionUpdate", "tool_call"},
              {"toolCallId", "call#2"},
              {"title", "Run\nuv run train.py"},
              {"kind", "execute"},
              {"status", "in_progress"}}),
        step({{"sessionUpdate", "agent_message_chunk"},
              {"content", text("The baseline ")},
              {"messageId", "m2"}}),
        step({{"sessionUpdate", "agent_message_chunk"},
              {"content", JSONValue::object({{"type", "resource_link"},
                                             {"uri", "file:///p/train.py"},
                                             {"name", "train.py"}})},
              {"messageId", "m2"}}),
        step({{"sessionUpdate", "available_commands_update"},
              {"availableCommands", JSONValue::Array{}}}),
        step({{"sessionUpdate", "agent_message_chunk"},
              {"content", text("reached 0.91.")},
              {"messageId", "m2"}}),
        step({{"sessionUpdate", "plan"},
              {"entries", JSONValue::array({entry("Read the code", "high", "completed"),
                                            entry("Run it", "medium", "completed")})}}),
        step({{"sessionUpdate", "tool_call_update"},
              {"toolCallId", "call#2"},
              {"title", "Run uv run train.py"},
              {"status", "failed"}}),
        step({{"sessionUpdate", "usage_update"}, {"used", 5}}),
    };
    // Replies are keyed by method name. The prompt's entry pairs its end_turn result with the
    // steps to stream during that turn.
    ScriptedAgent agent(scenario(
        {{"session/new", JSONValue::array({answer(JSONValue::object({{"sessionId", "S1"}}))})},
         {"session/prompt",
          JSONValue::array({answer(JSONValue::object({{"stopReason", "end_turn"}}), steps)})}}));
    agent.initialize();
    // An ASSERT because the prompt and the loop below use the literal "S1"; with another id the
    // rest of the test would mean nothing.
    ASSERT_EQ(agent.openSession(agent.folder()), "S1");

    Transcript transcript;
    // The script streams no user message, so item-1 exists only through this call, and making it
    // first puts the prompt ahead of the reply.
    transcript.appendUser("Train the baseline");
    // Blocks until the prompt's callback delivers a stop reason, so the updates are read after the
    // turn has ended. The reason itself is not compared.
    waitFor<StopReason>([&](auto done) { agent.client->prompt("S1", "Train the baseline", done); });
    for (const SessionNotification& notification : agent.delegate->updates()) {
        EXPECT_EQ(notification.sessionId, "S1");
        transcript.apply(notification.update);
    }
    // Must follow the loop: the closing item repeats the agent's reply, which is complete only
    // once the last chunk is applied.
    transcript.endTurn(2.5, 60.5);

    // Compares exact text, so key order and spacing count too. The number ending each id is the
    // item's position: "call#2" is fifth and becomes "call#2#5". The two m2 text chunks join into
    // one item at revision 1, since the resource link between them adds neither words nor a
    // revision. call_1 keeps its title when only its status changes. The second plan becomes
    // item-7 and leaves item-3 as it was, the commands and usage updates add nothing, and 2.5
    // seconds is encoded as 2.
    EXPECT_EQ(
        encodeTranscript(transcript.items().copy()),
        R"([{"id":"item-1","kind":{"user":{"_0":"Train the baseline"}},"revision":0},)"
        R"({"id":"thought-m1#2","kind":{"thought":{"_0":"Let me look"}},"revision":0},)"
        R"({"id":"item-3","kind":{"plan":{"_0":[)"
        R"({"content":"Read the code","priority":"high","status":"in_progress"},)"
        R"({"content":"Run it","priority":"medium","status":"pending"}]}},"revision":0},)"
        R"({"id":"call_1#4","kind":{"tool":{"kind":"other","status":"completed",)"
        R"("title":"mcp__tollin__experiment_tree"}},"revision":1},)"
        R"({"id":"call#2#5","kind":{"tool":{"kind":"execute","status":"failed",)"
        R"("title":"Run uv run train.py"}},"revision":1},)"
        R"({"id":"m2#6","kind":{"agent":{"_0":"The baseline reached 0.91."}},"revision":1},)"
        R"({"id":"item-7","kind":{"plan":{"_0":[)"
        R"({"content":"Read the code","priority":"high","status":"completed"},)"
        R"({"content":"Run it","priority":"medium","status":"completed"}]}},"revision":0},)"
        R"({"id":"item-8","kind":{"turnEnd":{"endedAt":60.5,"seconds":2,)"
        R"("text":"The baseline reached 0.91."}},"revision":0}])");
}

} // namespace
} // namespace tollin
