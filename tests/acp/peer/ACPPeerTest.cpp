/*
 * Collects the messages our connection writes and has a Node script check them against the SDK's
 * schemas. One test plays both ends of an in-memory transport: the client end sends requests and a
 * notification and answers three requests from the agent end, which then reads every expected line
 * back. Each line is stored with its kind and method in a temporary file, and the script's exit
 * status and count of passes decide the result. Our own requests are never answered, since only
 * their text matters here.
 */
#include <cstdio>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "Files.h"
#include "InitializeResult.h"
#include "JSONRPCConnection.h"
#include "NewSessionParams.h"
#include "PromptParams.h"
#include "ReadTextFileParams.h"
#include "RequestPermissionParams.h"
#include "TemporaryFolder.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;

// Fills every part of a server entry, arguments and environment included. One session/new below
// sends an empty server list instead, so both forms are checked.
const McpServerStdio kTools{"tollin-tools",
                            "/opt/tollin/tollin-tools",
                            {"mcp", "--db", "/d/tollin.sqlite", "--project", "P"},
                            {{"HF_TOKEN", "hf_x"}, {"OPENALEX_API_KEY", "k"}}};

// Runs the command and returns its exit status and everything it printed.
std::pair<int, std::string> run(const std::string& command)
{
    std::string output;
    // Standard error is joined to the output so that a failure of Node itself shows up in the
    // test's message.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, "could not start: " + command};
    char buffer[4096];
    while (std::size_t count = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    // pclose waits for the command and returns a wait status, not an exit code. A command ended by
    // a signal has no exit code and gives -1, which can't be mistaken for success.
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Keeps the shell from splitting the path at spaces or expanding it. The path must not contain a
// single quote itself.
std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Every message our client writes to an agent, through our connection, checked by the SDK.
TEST(ACPPeer, OutgoingMessagesValidateAgainstTheSDKSchemas)
{
    const fs::path peers = TOLLIN_PEERS_DIR;
    ASSERT_TRUE(fs::exists(peers / "node_modules" / "@agentclientprotocol" / "sdk"))
        << "the SDK is not installed: run scripts/bootstrap";

    auto [ours, agent] = MemoryTransport::pair();
    auto connection = JSONRPCConnection::create(ours, false);
    connection->start([](const std::string&, const JSONValue&) {},
                      [](const std::string& method, const JSONValue& params) -> JSONValue {
                          // The two permission requests below take one branch each: id 100 offers
                          // option "a" and gets it selected, while "p2" offers none and gets
                          // cancelled. Both shapes of the outcome are therefore checked.
                          if (method == "session/request_permission") {
                              auto request = params.decode<RequestPermissionParams>();
                              auto outcome = request.options.empty()
                                                 ? PermissionOutcome::cancelled()
                                                 : PermissionOutcome::selected(
                                                       request.options.front().optionId);
                              return JSONValue::encoding(RequestPermissionResult{outcome});
                          }
                          if (method == "fs/read_text_file")
                              return JSONValue::encoding(ReadTextFileResult{"x = 1\n"});
                          throw JSONRPCError::methodNotFound(method);
                      });

    std::vector<std::pair<std::string, std::string>> expected; // kind, method, in order
    // The method is moved into the list only after the request has used it. The outcome callback
    // does nothing, as no answer will come.
    auto ask = [&](std::string method, const auto& params) {
        connection->request(method, params, [](RequestOutcome) {});
        expected.emplace_back("request", std::move(method));
    };
    ask("initialize",
        InitializeParams{.clientCapabilities = {}, .clientInfo = {"Vandrel Tollin", "0.1.0"}});
    ask("authenticate", AuthenticateParams{"oauth"});
    ask("session/new", NewSessionParams{"/p", {kTools}, std::nullopt, std::nullopt});
    // The session/new before this leaves both optional fields out; this one fills them, so the
    // schema sees the message with and without them.
    ask("session/new", NewSessionParams{"/p", {}, std::vector<std::string>{"/q"},
                                        SystemPrompt::appending("Keep a lab notebook.")});
    ask("session/resume", ResumeSessionParams{"s1", "/p", {kTools}, std::nullopt,
                                              SystemPrompt::appending("Resumed.")});
    ask("session/load", ResumeSessionParams{"s1", "/p", {kTools}, std::nullopt, std::nullopt});
    ask("session/list", ListSessionsParams{"/p", std::nullopt});
    ask("session/list", ListSessionsParams{"/p", "page-2"});
    ask("session/set_config_option", SetConfigOptionParams{"s1", "model", "fast"});
    // The arrow outside ASCII and the resource link test text encoding and a second kind of
    // content block.
    ask("session/prompt",
        PromptParams{"s1",
                     {ContentBlock::text("Train the baseline \u2192 report."),
                      ContentBlock::resourceLink("file:///p/train.py", "train.py")}});
    ask("_session/steering", SteerParams{"s1", {ContentBlock::text("Use a smaller batch.")}});
    connection->notify("session/cancel", CancelParams{"s1"});
    expected.emplace_back("notification", "session/cancel");

    // The agent's requests, answered by our handler.
    std::map<std::string, std::string> asked; // id text → method
    // The id is inserted as raw JSON, so a string id brings its own quotes: "100" is a number and
    // "\"p2\"" a string. The same text is the key in asked, which lets a reply be found by its
    // serialized id.
    auto agentAsks = [&](const std::string& id, const std::string& method, const char* params) {
        agent->send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method +
                    R"(","params":)" + params + "}");
        asked[id] = method;
    };
    agentAsks("100", "session/request_permission",
              R"({"sessionId":"s1","toolCall":{"toolCallId":"t1","title":"Run"},
                  "options":[{"optionId":"a","name":"Allow","kind":"allow_once"}]})");
    agentAsks("\"p2\"", "session/request_permission",
              R"({"sessionId":"s1","toolCall":{"toolCallId":"t2"},"options":[]})");
    agentAsks("102", "fs/read_text_file", R"({"sessionId":"s1","path":"/p/a.py"})");

    test::TemporaryFolder folder;
    const fs::path records = folder / "messages.jsonl";
    std::string text;
    std::size_t results = 0;
    // Requests and replies may be mixed in any order, so each line is sorted by its own members. A
    // line with a method is a request if it has an id and a notification if not; a line without a
    // method is a reply.
    for (std::size_t i = 0; i < expected.size() + asked.size(); ++i) {
        std::string line = agent->lines()->next().value_or("");
        JSONValue message = JSONValue::parse(line);
        JSONValue record;
        if (const JSONValue* method = message.member("method")) {
            record = JSONValue::object({{"kind", message.member("id") ? "request" : "notification"},
                                        {"method", *method},
                                        {"line", line}});
        } else {
            ++results;
            // A reply doesn't name its method, so it is looked up by id. An id the agent never
            // used makes at() throw, which fails the test.
            record = JSONValue::object({{"kind", "result"},
                                        {"method", asked.at(message.member("id")->serialized())},
                                        {"line", line}});
        }
        text += record.serialized() + "\n";
    }
    EXPECT_EQ(results, asked.size());
    writeFileAtomically(records, text);

    auto [status, output] =
        run("node " + quoted(peers / "check-acp-messages.mjs") + " " + quoted(records));
    EXPECT_EQ(status, 0) << output;
    // Eleven requests, one notification and three replies make "15 passed, 0 failed". Checking the
    // count as well as the status catches a run that skipped some records.
    EXPECT_NE(output.find(std::to_string(expected.size() + asked.size()) + " passed, 0 failed"),
              std::string::npos)
        << output;

    agent->close();
    ours->close();
}

} // namespace
} // namespace tollin
