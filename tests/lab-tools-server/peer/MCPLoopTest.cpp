#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "Ids.h"
#include "LabFixture.h"
#include "LoopbackHTTPServer.h"
#include "Process.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;

class MCPLoop : public test::LabFixture {
protected:
    void SetUp() override
    {
        sandbox.commitFile("train.sh", "sleep 2\necho training\necho '{\"loss\": 0.25}' > \"$VANDREL_RESULT_PATH\"\n");
        conversation = store->createConversation(project.id, "loop", "Codex").id;
        openAlex.serve("/works", {200, R"({"meta":{"count":1},"results":[{"id":"https://openalex.org/W11",
            "display_name":"Lantern Nets","publication_year":2021,"cited_by_count":3}]})"});
        openAlex.serve("/works/W11", {200, R"({"id":"https://openalex.org/W11",
            "display_name":"Lantern Nets","publication_year":2021,"cited_by_count":3})"});
    }

    std::vector<std::string> toolArguments() const
    {
        return {"mcp",      "--db",  store->url().string(), "--project",
                project.id, "--runs", lab.runsFolder.string(), "--conversation", conversation};
    }

    std::string conversation;
    test::LoopbackHTTPServer openAlex;
};

TEST_F(MCPLoop, AnAgentPlaysTheWholeExperimentLoop)
{
    const fs::path peers = TOLLIN_PEERS_DIR;
    ASSERT_TRUE(fs::exists(peers / "node_modules/@modelcontextprotocol/sdk"))
        << "run scripts/bootstrap to install the peers";

    // The person: answers the first open question set with its first option.
    std::atomic<bool> done = false;
    std::thread person([&] {
        while (!done) {
            for (const AgentQuestions& set : store->openQuestions(conversation))
                store->answerQuestions(set.id, {{{set.questions.at(0).options.at(0).label}, std::nullopt}});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    ProcessStart start;
    start.executable = "/usr/bin/env";
    start.arguments = {"node", (peers / "mcp-loop.mjs").string(), TOLLIN_TOOLS_PATH};
    for (const std::string& argument : toolArguments())
        start.arguments.push_back(argument);
    start.environment = processEnvironment();
    start.environment["TOLLIN_OPENALEX_URL"] = openAlex.url("/works");
    start.directory = sandbox.root();
    ProcessOutput output = runProcess(start);
    done = true;
    person.join();

    EXPECT_EQ(output.exitCode, 0) << output.output << output.error;
    EXPECT_EQ(output.output, "loop complete\n") << output.error;
}

// The end of standard input ends the server at once with status 0, also while a tool waits.
TEST_F(MCPLoop, EndOfInputEndsTheServerEvenWhileAToolWaits)
{
    Experiment node = baseline("sleep 30");
    store->createRun(newId(), node, "abc", lab.runsFolder / "young"); // in flight, within the grace
    const fs::path input = sandbox.root() / "input.jsonl";
    sandbox.writeFile(input,
                      R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait_for_runs"}})" "\n");
    int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);

    ProcessStart start;
    start.executable = TOLLIN_TOOLS_PATH;
    start.arguments = toolArguments();
    start.environment = processEnvironment();
    start.input = ChildStream::fromDescriptor(in);
    const auto began = std::chrono::steady_clock::now();
    ProcessOutput output = runProcess(start);
    ::close(in);
    EXPECT_EQ(output.exitCode, 0) << output.error;
    // The ping may or may not have been answered before the input ended; the wait never is.
    EXPECT_TRUE(output.output.empty() ||
                output.output == "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n")
        << output.output;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

} // namespace
} // namespace tollin
