#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include "Files.h"
#include "Ids.h"
#include "JSONValue.h"
#include "LabFixture.h"
#include "LabTools.h"
#include "LoopbackHTTPServer.h"
#include "OpenAlex.h"
#include "Process.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;

// The real tool on two pipes: the test writes requests, reads answers, and ends the input when
// it chooses.
class ToolProcess {
public:
    ToolProcess(const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment)
    {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        ProcessStart start;
        start.executable = TOLLIN_TOOLS_PATH;
        start.arguments = arguments;
        start.environment = environment;
        start.input = ChildStream::fromDescriptor(input[0]);
        start.output = ChildStream::fromDescriptor(output[1]);
        start.error = ChildStream::fromDescriptor(STDERR_FILENO);
        m_pid = startProcess(start);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }
    ~ToolProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitForProcessExit(m_pid);
        }
        if (m_input >= 0)
            ::close(m_input);
        ::close(m_output);
    }

    void send(const std::string& line) { EXPECT_TRUE(writeAll(m_input, line + "\n")); }

    // Whether the tool answers a ping: it has started and reads its input. A test that bounds
    // how long the tool takes asks this first, so that the bound leaves out the start, which
    // the sanitized build makes slow on a busy machine.
    bool answersPing()
    {
        send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
        return receive() == R"({"id":0,"jsonrpc":"2.0","result":{}})";
    }

    // The most memory the process has held so far, in bytes, from the kernel's high-water mark.
    std::int64_t peakMemory() const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoll(line.substr(6)) * 1024;
        }
        return -1;
    }

    // The threads the process runs now.
    int threads() const
    {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Threads:", 0) == 0)
                return std::stoi(line.substr(8));
        }
        return -1;
    }

    // The next line the tool writes; empty when it ended first, or wrote none within `limit`.
    std::string receive(std::chrono::milliseconds limit = std::chrono::minutes(2))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto end = m_buffered.find('\n'); end != std::string::npos) {
                std::string line = m_buffered.substr(0, end);
                m_buffered.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{m_output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char chunk[65536];
            ssize_t count = ::read(m_output, chunk, sizeof chunk);
            if (count <= 0)
                return "";
            m_buffered.append(chunk, static_cast<size_t>(count));
        }
    }

    // Ends the input and waits for the tool to end; its exit status.
    int endInput()
    {
        ::close(m_input);
        m_input = -1;
        int status = waitForProcessExit(m_pid);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffered;
};

// The lock a live supervisor holds on its run's folder, taken by the test for a run it made
// itself. Without it the run counts as in flight only for the lab's grace after its creation,
// and a busy machine can take longer than that: the server's reaper then fails the run midway.
class SupervisorLock {
public:
    explicit SupervisorLock(const fs::path& runFolder)
    {
        fs::create_directories(runFolder);
        m_fd = ::open((runFolder / "supervisor.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SupervisorLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SupervisorLock(const SupervisorLock&) = delete;
    SupervisorLock& operator=(const SupervisorLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

std::string toolCall(const std::string& name, const std::string& arguments, int id = 1)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
           arguments + "}}";
}

// The text of a tools/call reply.
std::string answerText(const JSONValue& reply)
{
    const JSONValue* result = reply.member("result");
    const JSONValue* content = result ? result->member("content") : nullptr;
    if (!content || !content->asArray() || content->asArray()->empty())
        return "<no answer: " + reply.serialized() + ">";
    return *content->asArray()->at(0).member("text")->asString();
}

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

    // One abstract of distinct words ("w0 w1 …") as a work, of at least `size` bytes.
    static std::string bigWork(std::size_t size)
    {
        std::string work = R"({"id":"W1","display_name":"Big","abstract_inverted_index":{)";
        int words = 0;
        for (; work.size() < size; ++words)
            work += "\"w" + std::to_string(words) + "\":[" + std::to_string(words) + "],";
        return work + R"("end":[)" + std::to_string(words) + "]}}";
    }

    // The tool, asked for nothing yet but a ping, so that its peak memory so far is its own.
    std::unique_ptr<ToolProcess> measuredTool()
    {
        auto environment = processEnvironment();
        environment["TOLLIN_OPENALEX_URL"] = openAlex.url("/works");
        // The sanitizer keeps freed memory back to find its reuse; that is not the tool's memory.
        environment["ASAN_OPTIONS"] = "quarantine_size_mb=0:detect_leaks=0";
        auto tool = std::make_unique<ToolProcess>(toolArguments(), environment);
        EXPECT_TRUE(tool->answersPing());
        return tool;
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

// Waits hold no thread of the server: with a hundred calls waiting at once, for a run and for
// the person, a ping and the tree are still answered at once, and every wait answers when what
// it waits for comes.
TEST_F(MCPLoop, AHundredWaitingCallsLeaveTheServerFreeAndAllAnswer)
{
    using namespace std::chrono;
    Experiment node = baseline("sleep 30");
    const tollin::Run run = store->createRun(newId(), node, "abc", lab.runsFolder / "young");
    const SupervisorLock supervisor(run.directory); // in flight until the test finishes it
    ASSERT_TRUE(supervisor.held());
    ToolProcess tool(toolArguments(), processEnvironment());
    ASSERT_TRUE(tool.answersPing());
    constexpr int waits = 50;
    for (int i = 0; i < waits; ++i) {
        tool.send(toolCall("wait_for_runs", R"({"timeout_seconds":120})", 100 + i));
        tool.send(toolCall("ask_user",
                           R"({"questions":[{"question":"Question )" + std::to_string(i) +
                               R"(?","options":[{"label":"A)" + std::to_string(i) +
                               R"("},{"label":"B"}]}]})",
                           200 + i));
    }
    const auto asked = steady_clock::now() + seconds(10);
    while (store->openQuestions(conversation).size() < waits && steady_clock::now() < asked)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(store->openQuestions(conversation).size(), size_t(waits));

    struct Quick {
        std::string request;
        std::string expected;
    } quick[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {toolCall("experiment_tree", "{}", 2), "- Baseline"},
    };
    // A starved server keeps a request waiting until the waits end, which they do not before
    // the test ends them; the best of three tries, under a second, tells that apart from a test
    // machine that is only busy.
    for (const Quick& q : quick) {
        steady_clock::duration fastest = hours(1);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto sent = steady_clock::now();
            tool.send(q.request);
            const std::string reply = tool.receive(seconds(10));
            fastest = std::min(fastest, steady_clock::now() - sent);
            EXPECT_NE(reply.find(q.expected), std::string::npos) << reply;
        }
        EXPECT_LT(fastest, seconds(1)) << q.request;
    }

    // Every wait has noted the run by now; then the run ends and the person answers.
    std::this_thread::sleep_for(milliseconds(500));
    store->finishRun(run.id, tollin::Run::Status::succeeded, 0, R"({"loss":1})");
    for (const AgentQuestions& set : store->openQuestions(conversation))
        store->answerQuestions(set.id, {{{set.questions.at(0).options.at(0).label}, std::nullopt}});

    const std::string finished =
        LabTools{.lab = lab, .conversation = {}, .settings = {}}.runLine(*store->run(run.id)) +
        "\n0 still in flight.";
    std::map<int, std::string> answers;
    for (int i = 0; i < 2 * waits; ++i) {
        const std::string line = tool.receive(seconds(20));
        ASSERT_FALSE(line.empty()) << answers.size() << " answers came";
        const JSONValue reply = JSONValue::parse(line);
        answers[static_cast<int>(*reply.member("id")->asNumber())] = answerText(reply);
    }
    for (int i = 0; i < waits; ++i) {
        EXPECT_EQ(answers[100 + i], finished);
        EXPECT_EQ(answers[200 + i], "1. Question " + std::to_string(i) + "?\n   Chose: A" +
                                        std::to_string(i));
    }
    EXPECT_EQ(tool.endInput(), 0);
}

// Searches that wait for the network hold no thread: with many more of them stalled than the
// pool has threads, the tool runs no more threads than the pool's and the network's own, a ping
// is answered at once, and each search answers once its answer comes.
TEST_F(MCPLoop, SearchesWaitingForTheNetworkHoldNoThreadAndLeaveTheServerFree)
{
    using namespace std::chrono;
    openAlex.serve("/works", {200, R"({"meta":{"count":0},"results":[]})", {}, 0});
    auto environment = processEnvironment();
    environment["TOLLIN_OPENALEX_URL"] = openAlex.url("/works");
    ToolProcess tool(toolArguments(), environment);
    ASSERT_TRUE(tool.answersPing());
    const int before = tool.threads();
    constexpr int searches = 40;
    for (int i = 0; i < searches; ++i)
        tool.send(toolCall("search_papers", R"({"query":"slow"})", 100 + i));
    for (int i = 0; i < 400 && openAlex.requests().size() < searches; ++i)
        std::this_thread::sleep_for(milliseconds(25));
    ASSERT_EQ(openAlex.requests().size(), size_t(searches));
    // At most the pool's other seven threads, started by the burst and kept, and the network's.
    EXPECT_LE(tool.threads(), before + 8);

    steady_clock::duration fastest = hours(1); // the best of three, as above
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto sent = steady_clock::now();
        tool.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
        EXPECT_EQ(tool.receive(seconds(10)), R"({"id":1,"jsonrpc":"2.0","result":{}})");
        fastest = std::min(fastest, steady_clock::now() - sent);
    }
    EXPECT_LT(fastest, milliseconds(100));

    // Forty answers through the sanitized tool and the test's forty connections take a busy
    // machine far longer than an idle one; what matters here is that each comes, so each is
    // given the time any answer is given.
    openAlex.releaseStalled();
    for (int i = 0; i < searches; ++i)
        EXPECT_EQ(answerText(JSONValue::parse(tool.receive())), "No papers match \"slow\".");
    EXPECT_EQ(tool.endInput(), 0);
}

// The end of standard input ends the server at once with status 0, also while a tool waits.
TEST_F(MCPLoop, EndOfInputEndsTheServerEvenWhileAToolWaits)
{
    Experiment node = baseline("sleep 30");
    const tollin::Run run = store->createRun(newId(), node, "abc", lab.runsFolder / "young");
    const SupervisorLock supervisor(run.directory); // in flight however slow the start
    ASSERT_TRUE(supervisor.held());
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

// The end of the input during a download abandons the transfer, but the download removes its
// temporary file and the papers folder it made before the process ends: a Papers folder exists
// only once a download has succeeded.
TEST_F(MCPLoop, EndOfInputDuringADownloadLeavesNoTemporaryFileAndNoFolder)
{
    openAlex.serve("/works/W7", {200, R"({"id":"https://openalex.org/W7","display_name":"Slow PDFs",
        "best_oa_location":{"pdf_url":")" + openAlex.url("/w7.pdf") + R"("}})", {}, {}});
    openAlex.serve("/w7.pdf", {200, "%PDF-1.4 never sent", {}, 0});
    auto environment = processEnvironment();
    environment["TOLLIN_OPENALEX_URL"] = openAlex.url("/works");
    ToolProcess tool(toolArguments(), environment);
    tool.send(toolCall("download_paper", R"({"paper_id":"W7"})"));
    ASSERT_TRUE(openAlex.waitForRequests(2)); // the lookup, then the PDF, which stalls

    EXPECT_EQ(tool.endInput(), 0);
    EXPECT_FALSE(fs::exists(store->url().parent_path() / "Papers"));
    for (const auto& entry : fs::directory_iterator(store->url().parent_path()))
        EXPECT_TRUE(entry.path().filename().string().rfind("tollin.sqlite", 0) == 0) << entry.path();
}

// A kept file that is not a PDF (a sign-in page saved under the paper's name) is not taken for
// the paper by the running tool: get_paper does not call it downloaded, and download_paper moves
// it aside, never deleting it, and downloads the paper again.
TEST_F(MCPLoop, ABrokenKeptFileIsMovedAsideAndDownloadedAgain)
{
    const std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                            "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                            "trailer << /Root 1 0 R >>\n%%EOF\n";
    const std::string broken = "<!DOCTYPE html><html>Sign in to read</html>";
    openAlex.serve("/works/W7", {200, R"({"id":"https://openalex.org/W7","display_name":"Lantern",
        "best_oa_location":{"pdf_url":")" + openAlex.url("/w7.pdf") + R"("}})", {}, {}});
    openAlex.serve("/w7.pdf", {200, pdf, {}, {}});
    const fs::path papers = store->url().parent_path() / "Papers";
    fs::create_directories(papers);
    writeFileAtomically(papers / "W7.pdf", broken);
    auto environment = processEnvironment();
    environment["TOLLIN_OPENALEX_URL"] = openAlex.url("/works");
    ToolProcess tool(toolArguments(), environment);

    tool.send(toolCall("get_paper", R"({"paper_id":"W7"})", 1));
    const std::string before = answerText(JSONValue::parse(tool.receive()));
    EXPECT_NE(before.find("\nID: W7\n"), std::string::npos) << before;
    EXPECT_EQ(before.find("Downloaded:"), std::string::npos) << before;
    tool.send(toolCall("download_paper", R"({"paper_id":"W7"})", 2));
    EXPECT_EQ(answerText(JSONValue::parse(tool.receive())),
              "Downloaded Lantern to " + (papers / "W7.pdf").string());
    tool.send(toolCall("get_paper", R"({"paper_id":"W7"})", 3));
    const std::string after = answerText(JSONValue::parse(tool.receive()));
    EXPECT_NE(after.find("\nDownloaded: " + (papers / "W7.pdf").string() + "\n"),
              std::string::npos)
        << after;
    EXPECT_EQ(tool.endInput(), 0);

    EXPECT_EQ(readFile(papers / "W7.pdf"), pdf);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(papers))
        if (entry.path().filename() != "W7.pdf")
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename().string().rfind("W7.pdf.unreadable-", 0), 0u) << aside[0];
    EXPECT_EQ(readFile(aside[0]), broken);
}

// The end of the input while create_experiment is in git lets the call finish: the node's
// branch and worktree never stand without its row. A post-checkout hook holds
// `git worktree add` for a second after the branch was made.
TEST_F(MCPLoop, EndOfInputDuringCreateExperimentLetsItFinish)
{
    const fs::path started = sandbox.root() / "checkout-started";
    const fs::path hook = sandbox.repository() / ".git/hooks/post-checkout";
    sandbox.writeFile(hook, "#!/bin/sh\ntouch '" + started.string() + "'\nsleep 1\n");
    fs::permissions(hook, fs::perms::owner_all);

    ToolProcess tool(toolArguments(), processEnvironment());
    ASSERT_TRUE(tool.answersPing());
    tool.send(toolCall("create_experiment", R"({"title":"Slow","run_command":"true"})"));
    for (int i = 0; i < 200 && !fs::exists(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(started));

    EXPECT_EQ(tool.endInput(), 0);
    const std::vector<Experiment> nodes = lab.experiments();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].branch, "tollin/slow");
    EXPECT_EQ(sandbox.git({"branch", "--list", "tollin/*", "--format=%(refname:short)"}),
              "tollin/slow");
    EXPECT_TRUE(fs::exists(lab.worktree(nodes[0]) / ".git"));
}

// A search answer of 200 MB, valid JSON whose length is not announced, is read only up to the
// answer limit: the tool answers that it could not read it, and its memory grows by little more
// than the limit. Measured as growth over the tool's own peak before the search: under the
// sanitizers of the test build that peak is already some 70 MB of the sanitizer's own (the
// absolute figure of a release build is in the notes of the change).
TEST_F(MCPLoop, ASearchAnswerOf200MBIsUnreadableAndKeepsTheToolSmall)
{
    openAlex.serve("/works", {200, R"({"meta":{"count":1},"results":[)" + bigWork(200'000'000) +
                                       "]}", {}, {}, false, true});
    const auto tool = measuredTool();
    const std::int64_t before = tool->peakMemory();
    tool->send(toolCall("search_papers", R"({"query":"big"})"));
    const JSONValue reply = JSONValue::parse(tool->receive());
    EXPECT_EQ(answerText(reply), "search_failed: OpenAlex answered with something Tollin could "
                                 "not read. Search again.");
    EXPECT_LE(tool->peakMemory() - before, OpenAlex::answerLimit + (24 << 20));
    EXPECT_EQ(tool->endInput(), 0);
}

// A valid answer under the limit costs a small multiple of its size while it is read, never a
// whole document of it: 16 MB of one work's abstract, 900,000 distinct words (read as a
// document, such an answer cost twenty times its size). Measured, as above, as growth over the
// tool's peak before, under the sanitizers. Its abstract comes back cut to its limit.
TEST_F(MCPLoop, AValidSearchAnswerCostsASmallMultipleOfItsSize)
{
    std::string work = bigWork(16'000'000);
    const auto size = static_cast<std::int64_t>(work.size());
    openAlex.serve("/works", {200, R"({"meta":{"count":1},"results":[)" + work + "]}", {}, {},
                              false, true});
    openAlex.serve("/works/W1", {200, std::move(work), {}, {}});
    const auto tool = measuredTool();
    const std::int64_t before = tool->peakMemory();
    tool->send(toolCall("search_papers", R"({"query":"big"})"));
    const std::string search = answerText(JSONValue::parse(tool->receive()));
    EXPECT_EQ(search.substr(0, 60),
              "1 of 1 papers matching \"big\":\n\n1. W1 \u00b7 Big\n   0 citations\n ");
    EXPECT_NE(search.find("\n   w0 w1 w2 w3 "), std::string::npos) << search.substr(0, 300);
    tool->send(toolCall("get_paper", R"({"paper_id":"W1"})"));
    const std::string lookup = answerText(JSONValue::parse(tool->receive()));
    EXPECT_NE(lookup.find("\n\nw0 w1 w2 w3 "), std::string::npos) << lookup.substr(0, 300);
    EXPECT_TRUE(lookup.ends_with(" w3516 w3517\u2026")) // cut at 20,000 characters
        << lookup.substr(lookup.size() - 100);
    const std::int64_t growth = tool->peakMemory() - before;
    std::fprintf(stderr, "peak growth %lld bytes for an answer of %lld bytes\n",
                 static_cast<long long>(growth), static_cast<long long>(size));
    EXPECT_LE(growth, 4 * size);
    EXPECT_EQ(tool->endInput(), 0);
}

// OPENALEX_API_KEY reaches OpenAlex from the tool's environment: absent means no key; present,
// even empty, means a key, which changes the sentence of used-up searches.
TEST_F(MCPLoop, TheOpenAlexKeyComesFromTheEnvironment)
{
    openAlex.serve("/works", {429, "", {}, {}});
    const std::string free = "OpenAlex's free searches from this network are used up for today. "
                             "Add an OpenAlex key in Settings \u203a Literature, or search again "
                             "tomorrow.";
    const std::string keyed = "This OpenAlex key's searches are used up for today. Search again "
                              "tomorrow.";
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> sent;
        std::string sentence;
    } cases[] = {
        {std::nullopt, std::nullopt, free},
        {"", std::nullopt, keyed},
        {"k-123", "api_key=k-123", keyed},
    };
    for (const Case& c : cases) {
        auto environment = processEnvironment();
        environment.erase("OPENALEX_API_KEY");
        if (c.key)
            environment["OPENALEX_API_KEY"] = *c.key;
        environment["TOLLIN_OPENALEX_URL"] = openAlex.url("/works");
        ToolProcess tool(toolArguments(), environment);
        tool.send(toolCall("search_papers", R"({"query":"lantern"})"));
        const JSONValue reply = JSONValue::parse(tool.receive());
        EXPECT_EQ(tool.endInput(), 0);

        const JSONValue& result = *reply.member("result");
        EXPECT_EQ(*result.member("content")->asArray()->at(0).member("text")->asString(),
                  "search_failed: " + c.sentence)
            << c.key.value_or("no key");
        const std::string query = openAlex.requests().back().query;
        if (c.sent)
            EXPECT_NE(query.find(*c.sent), std::string::npos) << query;
        else
            EXPECT_EQ(query.find("api_key"), std::string::npos) << query;
    }
}

} // namespace
} // namespace tollin
