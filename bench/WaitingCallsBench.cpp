// What a hundred waiting tool calls cost `tollin-tools mcp`: with 50 ask_user and 50
// wait_for_runs waiting at once, the threads the server holds and how long a ping and the
// experiment tree take to be answered. And with forty paper searches held by a loopback
// OpenAlex and then released at once, how long until all forty are answered and the longest
// gap between two answers.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <signal.h>

#include "Files.h"
#include "Ids.h"
#include "LoopbackHTTPServer.h"
#include "ProjectStore.h"
#include "Time.h"
#include "ToolServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string toolCall(int id, const std::string& name, const std::string& arguments)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":")" + name + R"(","arguments":)" +
           arguments + "}}";
}

double millisecondsSince(Clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

void hundredWaitingCalls(benchmark::State& state)
{
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path folder = fs::temp_directory_path() / "tollin-bench-waits";
    tollin::removeFileIfPresent(folder);
    tollin::ProjectStore store(folder / "tollin.sqlite");
    const std::string project = store.createProject("bench", {folder.string()}).id;
    tollin::Experiment node{tollin::newId(), project, std::nullopt, "base", "tollin/base", "Base",
                            "", "sleep 60", false, std::nullopt, tollin::now()};
    store.insertExperiment(node);

    double ping = 0, tree = 0;
    int idle = 0, waiting = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A run in flight, young enough not to count as stale, and a conversation to ask in.
        store.createRun(tollin::newId(), node, "abc", folder / tollin::newId());
        const std::string conversation = store.createConversation(project, "c", "Codex").id;
        bench::ToolServer server({"mcp", "--db", (folder / "tollin.sqlite").string(), "--project",
                                  project, "--conversation", conversation});
        server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
        server.receive();
        idle = server.status("Threads:");
        for (int i = 0; i < 50; ++i) {
            server.send(toolCall(100 + i, "wait_for_runs", R"({"timeout_seconds":600})"));
            server.send(toolCall(200 + i, "ask_user",
                                 R"({"questions":[{"question":"Q)" + std::to_string(i) +
                                     R"(?"}]})"));
        }
        while (store.openQuestions(conversation).size() < 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();

        auto began = Clock::now();
        server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
        benchmark::DoNotOptimize(server.receive());
        ping = millisecondsSince(began);
        began = Clock::now();
        server.send(toolCall(3, "experiment_tree", "{}"));
        benchmark::DoNotOptimize(server.receive());
        tree = millisecondsSince(began);

        state.PauseTiming();
        waiting = server.status("Threads:");
        state.ResumeTiming();
    }
    state.counters["threads_idle"] = idle;
    state.counters["threads_waiting"] = waiting;
    state.counters["ping_ms"] = ping;
    state.counters["tree_ms"] = tree;
    tollin::removeFileIfPresent(folder);
}

void searchesReleasedAtOnce(benchmark::State& state)
{
    ::signal(SIGPIPE, SIG_IGN);
    const int searches = static_cast<int>(state.range(0));
    const fs::path folder = fs::temp_directory_path() / "tollin-bench-burst";
    tollin::removeFileIfPresent(folder);
    tollin::ProjectStore store(folder / "tollin.sqlite");
    const std::string project = store.createProject("bench", {folder.string()}).id;
    tollin::test::LoopbackHTTPServer openAlex;
    openAlex.serve("/works", {200, R"({"meta":{"count":0},"results":[]})", {}, 0});
    // The tool reads the address from its environment, which it inherits from ours.
    ::setenv("TOLLIN_OPENALEX_URL", openAlex.url("/works").c_str(), 1);

    // Means over the iterations: one burst is at the mercy of the machine's other work.
    double all = 0, gap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        openAlex.reset();
        openAlex.serve("/works", {200, R"({"meta":{"count":0},"results":[]})", {}, 0});
        bench::ToolServer server({"mcp", "--db", (folder / "tollin.sqlite").string(), "--project",
                                  project, "--runs", (folder / "runs").string()});
        server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
        server.receive();
        for (int i = 0; i < searches; ++i)
            server.send(toolCall(100 + i, "search_papers", R"({"query":"slow"})"));
        if (!openAlex.waitForRequests(static_cast<size_t>(searches))) {
            state.SkipWithError("the searches did not reach the server");
            break;
        }
        state.ResumeTiming();

        const auto began = Clock::now();
        auto last = began;
        double longest = 0;
        openAlex.releaseStalled();
        for (int i = 0; i < searches; ++i) {
            benchmark::DoNotOptimize(server.receive());
            const auto now = Clock::now();
            longest =
                std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
        all += millisecondsSince(began);
        gap += longest;
    }
    const double bursts = static_cast<double>(state.iterations());
    state.counters["all_answered_ms"] = all / bursts;
    state.counters["longest_gap_ms"] = gap / bursts;
    ::unsetenv("TOLLIN_OPENALEX_URL");
    tollin::removeFileIfPresent(folder);
}

} // namespace

BENCHMARK(hundredWaitingCalls)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(searchesReleasedAtOnce)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
