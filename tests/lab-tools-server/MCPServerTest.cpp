/*
 * Checks what the MCP server answers, on two levels. Some tests call its handle method directly
 * with a method name and parameters, then compare the JSON result or the thrown JSONRPCError.
 * Others put the server on one end of an in-memory transport, send raw lines from the other end
 * and read the answers in order. The fixture builds the server on the lab of LabFixture, so a test
 * can also look at the lab to see whether a request had an effect. Expected answers are mostly
 * exact text, so a change of wording in the server has to be made here too.
 */
#include <gmock/gmock.h>

#include "Files.h"
#include "LabFixture.h"
#include "Machine.h"
#include "MCPServer.h"

namespace tollin {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

class MCPServerProtocol : public test::LabFixture {
protected:
    // The lab comes from the base class, so it is built before the server and outlives it.
    MCPServer server{lab, std::nullopt, std::nullopt, std::nullopt};

    // Takes the parameters as JSON text and parses them first. With the default, the server
    // receives a JSON null, as in handle("ping").
    JSONValue handle(const std::string& method, const std::string& params = "null")
    {
        return server.handle(method, JSONValue::parse(params));
    }

    // Runs a call that must fail and returns its code and message as a pair, so a test can compare
    // both at once. Only JSONRPCError is caught; another exception escapes and fails the test. If
    // nothing is thrown, the failure is recorded and the pair is 0 and an empty string, which
    // matches no expected error.
    std::pair<std::int64_t, std::string> protocolError(const std::string& method,
                                                       const std::string& params)
    {
        try {
            handle(method, params);
        } catch (const JSONRPCError& error) {
            EXPECT_FALSE(error.data());
            return {error.code(), error.message()};
        }
        ADD_FAILURE() << "no protocol error for " << method << " " << params;
        return {};
    }
};

TEST_F(MCPServerProtocol, InitializeEchoesTheVersionAndGivesTheInstructions)
{
    // The version is echoed whatever its type, even the number 1. The default 2025-06-18 appears
    // only where there is no such member, as with null or an array. An explicit null counts as
    // present and comes back as null.
    struct Case {
        const char* params;
        JSONValue version;
    } cases[] = {
        {"null", "2025-06-18"},
        {"[1,2]", "2025-06-18"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":1})", 1},
        {R"({"protocolVersion":null})", nullptr},
    };
    for (const Case& c : cases) {
        JSONValue result = handle("initialize", c.params);
        EXPECT_EQ(*result.member("protocolVersion"), c.version) << c.params;
        EXPECT_EQ(result.member("capabilities")->serialized(), R"({"tools":{}})");
        EXPECT_EQ(result.member("serverInfo")->serialized(),
                  R"({"name":"vandrel-tollin","version":"0.1.0"})");
        // The expected text is computed for the machine running the test, since the instructions
        // depend on it.
        EXPECT_EQ(*result.member("instructions")->asString(),
                  Playbook::instructions(Machine::current()));
    }
    EXPECT_EQ(handle("ping").serialized(), "{}");
}

TEST_F(MCPServerProtocol, ListsFifteenToolsExperimentToolsFirst)
{
    // The cursor changes nothing: all fifteen tools come in one answer.
    JSONValue result = handle("tools/list", R"({"cursor":"x"})");
    const JSONValue::Array& tools = *result.member("tools")->asArray();
    std::vector<std::string> names;
    for (const JSONValue& tool : tools) {
        names.push_back(*tool.member("name")->asString());
        EXPECT_TRUE(tool.member("description")->asString());
        const JSONValue& schema = *tool.member("inputSchema");
        EXPECT_EQ(*schema.member("type")->asString(), "object");
        EXPECT_TRUE(schema.member("properties")->asObject());
        // The array must be there even when no argument is required; it is then empty.
        EXPECT_TRUE(schema.member("required")->asArray());
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "experiment_tree", "create_experiment", "set_experiment_notes",
                         "run_experiment", "wait_for_runs", "get_run", "cancel_run",
                         "archive_experiment", "ask_user", "search_papers", "get_paper",
                         "save_paper", "cite_paper", "list_library", "download_paper"}));
    // The indexes from here on rely on the order checked above: 0 is experiment_tree, 4
    // wait_for_runs, 8 ask_user and 12 cite_paper. A tool inserted among them shifts the later
    // ones.
    EXPECT_EQ(tools[0].member("inputSchema")->serialized(),
              R"({"properties":{},"required":[],"type":"object"})");
    EXPECT_EQ(tools[4].member("inputSchema")->member("required")->serialized(), "[]");
    EXPECT_EQ(tools[12].member("inputSchema")->member("required")->serialized(),
              R"(["paper_id","experiment_id","reason"])");
    const JSONValue& questions = *tools[8].member("inputSchema")->member("properties")->member("questions");
    EXPECT_EQ(*questions.member("minItems"), JSONValue(1));
    EXPECT_EQ(*questions.member("maxItems"), JSONValue(4));
    // Options are not in the list, so a question may be asked without them.
    EXPECT_EQ(questions.member("items")->member("required")->serialized(), R"(["question"])");
}

// The catalogue as agents read it, word for word: a changed name, description or schema fails.
TEST_F(MCPServerProtocol, ToolsListMatchesTheGoldenCatalogue)
{
    const auto text = readFile(std::filesystem::path(TOLLIN_GOLDEN_DIR) / "tools-list.json");
    // Stops the test here if the file could not be read, because the next line dereferences the
    // text.
    ASSERT_TRUE(text);
    const JSONValue golden = JSONValue::parse(*text);
    const JSONValue listed = handle("tools/list");
    const JSONValue::Array& expected = *golden.member("tools")->asArray();
    const JSONValue::Array& tools = *listed.member("tools")->asArray();
    // Must be fatal: the loop uses one index for both arrays.
    ASSERT_EQ(tools.size(), expected.size());
    // Comparing tool by tool first makes a failure print just the entry that differs, not two
    // whole catalogues.
    for (size_t i = 0; i < tools.size(); ++i)
        EXPECT_EQ(tools[i], expected[i]) << "listed: " << tools[i].serialized()
                                         << "\ngolden: " << expected[i].serialized();
    // Also catches a difference outside the tools array, such as an extra member beside it.
    EXPECT_EQ(listed, golden);
}

TEST_F(MCPServerProtocol, CallsAndTheTwoProtocolErrors)
{
    // A name that is absent or not a string is a protocol error, whatever else the parameters
    // hold.
    for (const char* params : {"null", "[]", R"({"name":7})", R"({"arguments":{}})"})
        EXPECT_EQ(protocolError("tools/call", params),
                  (std::pair<std::int64_t, std::string>{-32602, "tools/call needs a name"}))
            << params;
    EXPECT_EQ(protocolError("resources/list", "{}"),
              (std::pair<std::int64_t, std::string>{-32601, "method not found: resources/list"}));
    // Method names are case-sensitive: ping exists, Ping does not.
    EXPECT_EQ(protocolError("Ping", "{}").first, -32601);

    // A well-formed call to an unknown tool is not a protocol error. It returns a normal result
    // with isError true and the reason as text, and so do failures inside a tool.
    EXPECT_EQ(handle("tools/call", R"({"name":"nope"})").serialized(),
              R"({"content":[{"text":"unknown_tool: There is no tool nope.","type":"text"}],"isError":true})");
    EXPECT_EQ(handle("tools/call", R"({"name":"experiment_tree"})").serialized(),
              R"({"content":[{"text":"The tree is empty. Create a baseline with create_experiment and a run_command.","type":"text"}],"isError":false})");
    // Arguments that are not an object hold no argument.
    EXPECT_THAT(handle("tools/call", R"({"name":"create_experiment","arguments":"title"})").serialized(),
                HasSubstr("missing_argument: Pass title."));
    // Leaving the arguments out altogether is treated the same way.
    EXPECT_THAT(handle("tools/call", R"({"name":"get_paper"})").serialized(),
                HasSubstr("missing_argument: Pass paper_id."));
}

// JSON carries a NUL inside a string as \u0000; the answer must hold the whole argument, not the
// part before the NUL.
TEST_F(MCPServerProtocol, ArgumentsHoldingANulReachTheAnswerWhole)
{
    struct Case {
        std::string params;
        std::string text;
    } cases[] = {
        {R"({"name":"no\u0000pe"})", "unknown_tool: There is no tool no\0pe."s},
        {R"({"name":"set_experiment_notes","arguments":{"experiment_id":"ab\u0000cd","notes":"n"}})",
         "experiment_not_found: No experiment ab\0cd in this project. Call experiment_tree for "
         "the ids."s},
        {R"({"name":"get_run","arguments":{"run":"7\u0000x"}})",
         "run_not_found: No run 7\0x in this project."s},
        {R"({"name":"get_paper","arguments":{"paper_id":"W1\u00002"}})",
         "paper_not_found: No paper W1\0" "2. Use an id from search_papers, like W4385245566."s},
        {R"({"name":"ask_user","arguments":{"questions":[{"question":"Which\u0000one?",
            "options":[{"label":"a"},{"label":"b"},{"label":"c"},{"label":"d"},{"label":"e"}]}]}})",
         "too_many_options: \"Which\0one?\" has 5 options. Offer at most 4; the person can "
         "always answer in their own words."s},
    };
    for (const Case& c : cases) {
        JSONValue result = handle("tools/call", c.params);
        EXPECT_EQ(*result.member("content")->asArray()->at(0).member("text")->asString(), c.text)
            << c.params;
        EXPECT_EQ(*result.member("isError"), JSONValue(true)) << c.params;
    }
}

// The protocol has no batches. A batch gets one error, so that the client that sent it does not
// wait for ever, and nothing in it is done; the requests after it are served as ever.
TEST_F(MCPServerProtocol, ABatchIsAnsweredWithOneErrorAndNothingInItIsDone)
{
    // The server gets one end and the test keeps the other. The test goes on sending after serve
    // returns.
    auto [ours, client] = MemoryTransport::pair();
    server.serve(ours, {});
    // A complete, valid call that would create an experiment if it were carried out, so the check
    // after the loop means something.
    const std::string create = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                               R"({"name":"create_experiment","arguments":)"
                               R"({"title":"Batched","run_command":"true"}}})";
    // Covers an empty batch, one request, a request with a notification, a lone notification with
    // spaces around the brackets, and elements that are not objects.
    for (const std::string& batch :
         {"[]"s, "[" + create + "]", "[" + create + R"(,{"jsonrpc":"2.0","method":"ping"}])",
          R"( [{"jsonrpc":"2.0","method":"notifications/initialized"}] )"s, "[1,2]"s}) {
        SCOPED_TRACE(batch);
        client->send(batch);
        // The ping marks the end of the answers to the batch. A second error would be read where
        // the pong is expected and fail the comparison.
        client->send(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
        std::optional<std::string> refusal = client->lines()->next();
        ASSERT_TRUE(refusal);
        // Both sides are parsed and serialized again, so spacing in the sent line does not matter.
        ASSERT_EQ(JSONValue::parse(*refusal).serialized(),
                  JSONValue::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,)"
                                   R"("message":"Invalid Request: batches are not supported; )"
                                   R"(send each request as a message of its own"}})")
                      .serialized());
        std::optional<std::string> pong = client->lines()->next();
        ASSERT_TRUE(pong);
        EXPECT_EQ(JSONValue::parse(*pong).serialized(),
                  JSONValue::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})").serialized());
    }
    // Two of the batches held the create call, so an experiment here would mean that one was run.
    EXPECT_TRUE(lab.experiments().empty());
    client->close();
}

// A line that is no request gets one error, as JSON-RPC asks, so that a client that sent it does
// not wait for ever: text that is not JSON a Parse error, a value that is no request object an
// Invalid Request, under the request's id where one can be read and null elsewhere. Blank lines
// and replies get no answer (an error answering an error would go back and forth for ever). The
// server serves the next request as ever.
TEST_F(MCPServerProtocol, ALineThatIsNoRequestIsAnsweredOnceWithAnError)
{
    auto [ours, client] = MemoryTransport::pair();
    server.serve(ours, {});
    // 1e400 is too large for a double, and where it stands decides the answer. Alone or in an
    // array it is a Parse error. Inside a request object it is an Invalid Request: as the id it
    // gives a null id, while as the method it leaves id 5 readable. An array as id also gives
    // null.
    struct Case {
        std::string line;
        std::optional<std::int64_t> code; // none: no answer
        // Cases that name no id expect null in the error.
        JSONValue id = nullptr;
    } cases[] = {
        {"not json", -32700},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", -32700},
        {"\x01\xff", -32700},
        {"1e400", -32700},
        {"[1e400]", -32700},
        {"42", -32600},
        {R"("ping")", -32600},
        {"true", -32600},
        {"null", -32600},
        {R"({"jsonrpc":"2.0","method":1,"params":"bar"})", -32600},
        {R"({"jsonrpc":"2.0","id":3,"method":{"name":"ping"}})", -32600, 3},
        {R"({"id":"a","method":"ping"})", -32600, "a"},
        {R"({"jsonrpc":2,"id":4,"method":"ping"})", -32600, 4},
        {R"({"jsonrpc":"2.0","id":[1],"method":5})", -32600},
        {R"({"jsonrpc":2,"id":1e400,"method":"ping"})", -32600},
        {R"({"jsonrpc":"2.0","id":5,"method":1e400})", -32600, 5},
        {"", std::nullopt},
        {" \t", std::nullopt},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":6,"result":{}})", std::nullopt},
        {R"({"id":6,"result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        client->send(c.line);
        // For lines that get no answer, this ping proves the silence without a timeout: the first
        // line read must be its pong. No case uses id 7, so the pong cannot be mistaken for an
        // answer to the line under test.
        client->send(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
        if (c.code) {
            std::optional<std::string> refusal = client->lines()->next();
            ASSERT_TRUE(refusal);
            JSONValue answer = JSONValue::parse(*refusal);
            EXPECT_EQ(*answer.member("jsonrpc"), JSONValue("2.0"));
            // Both members are dereferenced below, so a missing one has to end the test here.
            ASSERT_TRUE(answer.member("id") && answer.member("error")) << *refusal;
            // Serialized text keeps the type apart: the number 3 and the string "3" differ.
            EXPECT_EQ(answer.member("id")->serialized(), c.id.serialized());
            EXPECT_EQ(*answer.member("error")->member("code"), JSONValue(*c.code));
            // Only the start of the message is fixed; the server may add detail after it.
            EXPECT_THAT(*answer.member("error")->member("message")->asString(),
                        ::testing::StartsWith(*c.code == -32700 ? "Parse error" : "Invalid Request"));
        }
        std::optional<std::string> pong = client->lines()->next();
        ASSERT_TRUE(pong);
        EXPECT_EQ(JSONValue::parse(*pong).serialized(),
                  JSONValue::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})").serialized());
    }
    client->close();
}

} // namespace
} // namespace tollin
