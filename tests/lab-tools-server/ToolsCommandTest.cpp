#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "Files.h"
#include "Ids.h"
#include "LabFixture.h"
#include "Process.h"
#include "ProjectStore.h"
#include "TemporaryFolder.h"
#include "ToolsCommand.h"

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::TemporaryFolder;

TEST(ToolsCommand, OptionGrammar)
{
    using Options = ToolsCommand::Options;
    struct Case {
        std::vector<std::string> arguments;
        Options options;
    } cases[] = {
        {{}, {}},
        {{"mcp", "--db", "a", "stray", "--project", "P"}, {{"--db", "a"}, {"--project", "P"}}},
        {{"--db", "a", "--db", "b"}, {{"--db", "b"}}},
        {{"--db"}, {}},
        {{"--project", "--db", "x"}, {{"--project", "--db"}}},
        {{"--", "value", "-x", "y"}, {{"--", "value"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolsCommand::options(c.arguments), c.options) << ::testing::PrintToString(c.arguments);
}

// The real program, to be started in `folder`.
ProcessStart toolsStart(const std::vector<std::string>& arguments, const fs::path& folder)
{
    ProcessStart start;
    start.executable = TOLLIN_TOOLS_PATH;
    start.arguments = arguments;
    start.environment = processEnvironment();
    start.directory = folder;
    return start;
}

// Runs the real program and gives its exit status and standard error.
std::pair<int, std::string> runTools(const std::vector<std::string>& arguments,
                                     const fs::path& folder)
{
    ProcessOutput output = runProcess(toolsStart(arguments, folder));
    EXPECT_EQ(output.output, "") << "standard output belongs to the protocol";
    return {output.exitCode, output.error};
}

TEST(ToolsCommand, ExitStatusesAndMessages)
{
    TemporaryFolder folder;
    const std::string db = (folder / "tollin.sqlite").string();
    const std::string usage = "usage: tollin-tools mcp|supervise --db <path> \u2026\n";
    std::string projectID, finishedRun, conversation, elsewhere;
    {
        ProjectStore store(db);
        projectID = store.createProject("p", {"/p"}).id;
        conversation = store.createConversation(projectID, "c", "Codex").id;
        elsewhere = store.createConversation(store.createProject("q", {"/q"}).id, "c", "Codex").id;
        Experiment node{newId(), projectID, std::nullopt, "s", "tollin/s", "S", "", "true", false,
                        std::nullopt, 0};
        store.insertExperiment(node);
        finishedRun = store.createRun(newId(), node, "abc", folder / "run").id;
        store.finishRun(finishedRun, Run::Status::succeeded, 0, std::string("{}"));
    }
    std::string lower = projectID;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } cases[] = {
        {{}, 2, usage},
        {{"MCP", "--db", db}, 2, usage},
        {{"serve"}, 2, usage},
        {{"mcp"}, 1, "tollin-tools: missing_option: Pass --db.\n"},
        {{"supervise", "--run", newId(), "--db"}, 1, "tollin-tools: missing_option: Pass --db.\n"},
        {{"mcp", "--project", "--db", db}, 1, "tollin-tools: missing_option: Pass --db.\n"},
        {{"mcp", "--db", "fresh/new.sqlite"}, 1, "tollin-tools: missing_option: Pass --project.\n"},
        // An empty path (an unset variable of the caller's shell) is named by its option.
        {{"mcp", "--db", ""}, 1, "tollin-tools: missing_option: --db was given an empty path.\n"},
        {{"supervise", "--db", "", "--run", newId()}, 1,
         "tollin-tools: missing_option: --db was given an empty path.\n"},
        {{"mcp", "--db", db, "--project", projectID, "--runs", ""}, 1,
         "tollin-tools: missing_option: --runs was given an empty path.\n"},
        {{"mcp", "--db", db, "--project", projectID, "--settings", ""}, 1,
         "tollin-tools: missing_option: --settings was given an empty path.\n"},
        {{"mcp", "--db", db, "--project", lower}, 1,
         "tollin-tools: project_not_found: No project " + lower + ".\n"},
        // The conversation the server serves must be one of the project's.
        {{"mcp", "--db", db, "--project", projectID, "--conversation", conversation}, 0, ""},
        {{"mcp", "--db", db, "--project", projectID, "--conversation", "--runs", "/r"}, 1,
         "tollin-tools: conversation_not_found: No conversation --runs in project p.\n"},
        {{"mcp", "--db", db, "--project", projectID, "--conversation", elsewhere}, 1,
         "tollin-tools: conversation_not_found: No conversation " + elsewhere + " in project p.\n"},
        {{"supervise", "--db", db}, 1, "tollin-tools: missing_option: Pass --run.\n"},
        {{"supervise", "--db", db, "--run", "7"}, 1,
         "tollin-tools: run_not_found: --run takes a run's id.\n"},
        {{"supervise", "--db", "/nowhere", "--db", db, "--run", finishedRun}, 0, ""},
        {{"supervise", "stray", "--db", db, "--run", newId()}, 0, ""},
    };
    for (const Case& c : cases) {
        auto [status, error] = runTools(c.arguments, folder.path());
        EXPECT_EQ(status, c.status) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.arguments);
    }
    // A relative --db is taken from the working folder, and the database was made and migrated.
    EXPECT_TRUE(fs::exists(folder / "fresh/new.sqlite"));
    EXPECT_EQ(ProjectStore(folder / "fresh/new.sqlite").projects().size(), 0u);

    // A database from a newer build is told by its case name alone, the line callers look for.
    {
        Database raw(db, {});
        raw.write([](Connection& c) { c.execute("INSERT INTO applied_migration VALUES ('v99')"); });
    }
    auto [status, error] = runTools({"supervise", "--db", db, "--run", finishedRun}, folder.path());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(error, "tollin-tools: madeByNewerTollin\n");
}

// A database that does not open: the message says which file, as the agent's log or the run's
// supervisor log shows it to someone who did not choose the path; a text that names the file
// already is left as it is.
TEST(ToolsCommand, AnOpenThatFailsNamesTheDatabase)
{
    TemporaryFolder folder;
    const fs::path text = folder / "notes.sqlite";
    test::writeTestFile(text, "these are notes, not a database of projects\n");
    const fs::path directory = folder / "folder.sqlite";
    fs::create_directories(directory);
    const fs::path emptied = folder / "emptied.sqlite";
    test::writeTestFile(emptied, "");
    test::writeTestFile(emptied.string() + "-wal", "a log left by a crash");

    const struct {
        fs::path database;
        std::string error;
    } cases[] = {
        {text, text.string() + ": SQLite error 26: file is not a database - while executing "
                               "`PRAGMA journal_mode = WAL`"},
        {directory, directory.string() + ": SQLite error 14: unable to open database file"},
        {emptied, "SQLite error 11: " + emptied.string() + " is empty, but the log beside it, " +
                      emptied.string() +
                      "-wal, is not; SQLite would delete the log, so the "
                      "database was not opened"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"mcp", "supervise"}) {
            SCOPED_TRACE(c.database.string() + " " + command);
            auto [status, error] = runTools(
                {command, "--db", c.database.string(), "--project", newId(), "--run", newId()},
                folder.path());
            EXPECT_EQ(status, 1);
            EXPECT_EQ(error, "tollin-tools: " + c.error + "\n");
        }
    }
    EXPECT_EQ(readFile(text), "these are notes, not a database of projects\n");
}

// An answer that could not be written (a full device, a reader gone) is a failure of the whole
// session: the server must not end with 0 as though every answer had reached its client.
TEST(ToolsCommand, AnAnswerThatCouldNotBeWrittenEndsWithAFailure)
{
    TemporaryFolder folder;
    const std::string db = (folder / "tollin.sqlite").string();
    const std::string projectID = ProjectStore(db).createProject("p", {"/p"}).id;
    const fs::path errors = folder / "errors.txt";

    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ProcessStart start = toolsStart({"mcp", "--db", db, "--project", projectID}, folder.path());
    start.input = ChildStream::fromDescriptor(input[0]);
    start.output = ChildStream::fromDescriptor(full);
    start.error = ChildStream::appendingTo(errors);
    const pid_t server = startProcess(start);
    ::close(input[0]);
    ::close(full);
    writeAll(input[1], "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    // The input stays open until the answer has been tried: its end ends the process at once.
    auto tried = [&] {
        return readFile(errors).value_or("").find("No space left") != std::string::npos;
    };
    for (int i = 0; i < 600 && !tried(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(input[1]);
    EXPECT_EQ(waitForProcessExit(server), 1);
    const std::string said = readFile(errors).value_or("");
    EXPECT_NE(said.find("tollin-tools: could not write to standard output: "), std::string::npos)
        << said;
}

// Standard input that cannot be read (a folder, a descriptor open only for writing) is a failure
// of the session: the server must not end with 0 as though its client had ended the input.
TEST(ToolsCommand, AnInputThatCouldNotBeReadEndsWithAFailure)
{
    TemporaryFolder folder;
    const std::string db = (folder / "tollin.sqlite").string();
    const std::string projectID = ProjectStore(db).createProject("p", {"/p"}).id;
    const struct {
        fs::path path;
        int flags;
    } inputs[] = {{folder.path(), O_RDONLY | O_DIRECTORY}, {"/dev/null", O_WRONLY}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.path);
        const int fd = ::open(input.path.c_str(), input.flags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ProcessStart start = toolsStart({"mcp", "--db", db, "--project", projectID}, folder.path());
        start.input = ChildStream::fromDescriptor(fd);
        const ProcessOutput output = runProcess(start);
        ::close(fd);
        EXPECT_EQ(output.exitCode, 1) << output.error;
        EXPECT_NE(output.error.find("tollin-tools: could not read standard input: "),
                  std::string::npos)
            << output.error;
        EXPECT_EQ(output.output, "");
    }
}

// A conversation's id is read in either case, and the server serves that conversation under the
// id the store gave it: the questions of ask_user are stored where the application looks for them.
TEST(ToolsCommand, AConversationIdInLowerCaseServesThatConversation)
{
    TemporaryFolder folder;
    const std::string db = (folder / "tollin.sqlite").string();
    ProjectStore store(db);
    const std::string projectID = store.createProject("p", {"/p"}).id;
    const std::string conversation = store.createConversation(projectID, "c", "Codex").id;
    std::string lower = conversation;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    const fs::path errors = folder / "errors.txt";

    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ProcessStart start = toolsStart(
        {"mcp", "--db", db, "--project", projectID, "--conversation", lower}, folder.path());
    start.input = ChildStream::fromDescriptor(input[0]);
    start.error = ChildStream::appendingTo(errors);
    const pid_t server = startProcess(start);
    ::close(input[0]);
    writeAll(input[1], R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                       R"("ask_user","arguments":{"questions":[{"question":"Which?"}]}}})"
                       "\n");
    // The input stays open until the question is stored: its end ends the process at once.
    for (int i = 0; i < 600 && store.openQuestions(conversation).empty(); ++i) {
        if (!readFile(errors).value_or("").empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(input[1]);
    EXPECT_EQ(waitForProcessExit(server), 0);
    EXPECT_EQ(readFile(errors).value_or(""), "");
    const std::vector<AgentQuestions> asked = store.openQuestions(conversation);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].conversationID, conversation);
    EXPECT_EQ(asked[0].questions.at(0).question, "Which?");
}

class ToolsCommandRuns : public test::LabFixture {};

// Without --runs the runs go below the data folder, which a relative HOME makes relative too. The
// supervisor works in the run's folder, so the folder it is told must not depend on where the
// server was started: the run must still run.
TEST_F(ToolsCommandRuns, ARunStartedUnderARelativeHomeRuns)
{
    const Experiment node = baseline("echo ran");
    std::map<std::string, std::string> environment = processEnvironment();
    environment["HOME"] = "home";
    environment.erase("XDG_DATA_HOME");

    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ProcessStart start;
    start.executable = TOLLIN_TOOLS_PATH;
    start.arguments = {"mcp", "--db", store->url().string(), "--project", project.id};
    start.environment = environment;
    start.directory = sandbox.root();
    start.input = ChildStream::fromDescriptor(input[0]);
    const pid_t server = startProcess(start);
    ::close(input[0]);
    writeAll(input[1], R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                       R"("run_experiment","arguments":{"experiment_id":")" +
                           node.id + "\"}}}\n");
    // The input stays open until the run exists: its end would refuse the call.
    std::vector<tollin::Run> runs;
    for (int i = 0; i < 600 && runs.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        runs = lab.runs();
    }
    ::close(input[1]);
    EXPECT_EQ(waitForProcessExit(server), 0);
    ASSERT_EQ(runs.size(), 1u);

    const tollin::Run run = waitForEnd(runs.front().id, std::chrono::seconds(30));
    EXPECT_EQ(run.status, tollin::Run::Status::succeeded);
    EXPECT_TRUE(run.directory.is_absolute()) << run.directory;
    EXPECT_EQ(readFile(run.logURL()), "ran\n");
}


// The status field `name` of /proc/<pid>/status (a line "Name:\tvalue").
std::string statusField(const std::string& status, const std::string& name)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return "";
}

// What each descriptor of the process leads to, by number.
std::map<int, std::string> descriptorsOf(pid_t pid)
{
    std::map<int, std::string> found;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::error_code unreadable;
        found[std::stoi(entry.path().filename().string())] =
            fs::read_symlink(entry.path(), unreadable).string();
    }
    return found;
}

// The server holds its client's pipes, blocks SIGTERM for the thread that waits for it and
// ignores SIGPIPE and SIGXFSZ. Nothing of that may reach the supervisor it starts, nor the run's
// command: a pipe held there would keep the client from seeing the server's end, and an ignored
// SIGPIPE would keep `yes | head` in a run from ever ending.
TEST_F(ToolsCommandRuns, ARunGetsNoDescriptorOrSignalStateOfTheServer)
{
    // The status file gets its name only once it is whole: the test looks for that name. The
    // command waits for the test's word, or a minute if the test has failed before giving it.
    const Experiment node = baseline(
        "ls -l /proc/$$/fd > ../fds.txt; cat /proc/self/status > ../status.part;"
        " mv ../status.part ../status.txt;"
        " for i in $(seq 1200); do [ -e ../go ] && break; sleep 0.05; done");
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ProcessStart start;
    start.executable = TOLLIN_TOOLS_PATH;
    start.arguments = {"mcp", "--db", store->url().string(), "--project", project.id,
                       "--runs", (sandbox.root() / "runs").string()};
    start.environment = processEnvironment();
    start.directory = sandbox.root();
    start.input = ChildStream::fromDescriptor(input[0]);
    start.output = ChildStream::fromDescriptor(output[1]);
    const pid_t server = startProcess(start);
    ::close(input[0]);
    ::close(output[1]);
    const std::map<int, std::string> clientPipes = descriptorsOf(::getpid());
    const std::string toServer = clientPipes.at(input[1]);
    const std::string fromServer = clientPipes.at(output[0]);
    writeAll(input[1], R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)"
                       R"("run_experiment","arguments":{"experiment_id":")" +
                           node.id + "\"}}}\n");
    std::optional<tollin::Run> running;
    for (int i = 0; i < 600; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<tollin::Run> runs = lab.runs();
        if (!runs.empty() && runs.front().pid && fs::exists(runs.front().directory / "status.txt")) {
            running = runs.front();
            break;
        }
    }
    ASSERT_TRUE(running);
    const pid_t command = static_cast<pid_t>(*running->pid);
    std::string commandStat = readFile("/proc/" + std::to_string(command) + "/stat").value_or("");
    std::istringstream afterName(commandStat.substr(commandStat.rfind(')') + 2));
    std::string state;
    pid_t supervisor = 0;
    afterName >> state >> supervisor;
    ASSERT_GT(supervisor, 1);

    // The supervisor holds its own files (the database, the lock, the log) and nothing of the
    // server's: not the client's pipes.
    for (const auto& [fd, target] : descriptorsOf(supervisor)) {
        EXPECT_NE(target, toServer) << "supervisor's descriptor " << fd;
        EXPECT_NE(target, fromServer) << "supervisor's descriptor " << fd;
    }
    const std::string supervisorStatus =
        readFile("/proc/" + std::to_string(supervisor) + "/status").value_or("");
    EXPECT_EQ(statusField(supervisorStatus, "SigBlk"), "0000000000000000");

    // The command's shell has only its standard descriptors: /dev/null and the log.
    const std::string listing = readFile(running->directory / "fds.txt").value_or("");
    std::set<std::string> numbers;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const std::size_t space = line.rfind(' ', arrow - 1);
        numbers.insert(line.substr(space + 1, arrow - space - 1));
    }
    EXPECT_EQ(numbers, (std::set<std::string>{"0", "1", "2"})) << listing;
    EXPECT_NE(listing.find("0 -> /dev/null"), std::string::npos) << listing;
    // What the command starts sees no signal blocked and none ignored (glibc keeps its own two,
    // above 31, ignored).
    const std::string status = readFile(running->directory / "status.txt").value_or("");
    EXPECT_EQ(statusField(status, "SigBlk"), "0000000000000000") << status;
    EXPECT_EQ(std::stoull(statusField(status, "SigIgn"), nullptr, 16) & 0x7fffffff, 0u) << status;

    std::ofstream(running->directory / "go");
    EXPECT_EQ(waitForEnd(running->id, std::chrono::seconds(30)).status,
              tollin::Run::Status::succeeded);
    ::close(input[1]);
    EXPECT_EQ(waitForProcessExit(server), 0);
    ::close(output[0]);
}

} // namespace
} // namespace tollin
