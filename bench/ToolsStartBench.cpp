// How long an agent waits for `tollin-tools mcp`: from starting the process to the answer of
// initialize, and the round trip of tools/list on a running server. And how much memory the tool
// takes to answer one request of 50 MB.

#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <signal.h>

#include "Files.h"
#include "ProjectStore.h"
#include "ToolServer.h"

namespace {

namespace fs = std::filesystem;

struct Database {
    fs::path folder = fs::temp_directory_path() / "tollin-bench-tools";
    fs::path file = folder / "tollin.sqlite";
    std::string project;
    Database()
    {
        tollin::removeFileIfPresent(folder);
        project = tollin::ProjectStore(file).createProject("bench", {folder.string()}).id;
    }
    ~Database() { tollin::removeFileIfPresent(folder); }
};

Database& database()
{
    static Database shared;
    return shared;
}

std::vector<std::string> serverArguments()
{
    return {"mcp", "--db", database().file.string(), "--project", database().project};
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

void startToInitialize(benchmark::State& state)
{
    ::signal(SIGPIPE, SIG_IGN);
    for (auto _ : state) {
        // Timed by hand: the server's exit after the answer is not part of what agents wait for.
        const auto began = std::chrono::steady_clock::now();
        bench::ToolServer server(serverArguments());
        benchmark::DoNotOptimize(server.exchange(kInitialize));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
}

void toolsList(benchmark::State& state)
{
    bench::ToolServer server(serverArguments());
    server.exchange(kInitialize);
    for (auto _ : state)
        benchmark::DoNotOptimize(server.exchange(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
}

// A 50 MB run reference that names no run: the server parses it, hands it to get_run and sends
// it back inside the error answer, so every copy on the way shows in the peak.
void largeRequestPeakMemory(benchmark::State& state)
{
    const std::string request = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)"
                                R"({"name":"get_run","arguments":{"run":")" +
                                std::string(50 << 20, 'x') + R"("}}})";
    double peak = 0;
    for (auto _ : state) {
        bench::ToolServer server(serverArguments());
        benchmark::DoNotOptimize(server.exchange(request));
        peak = server.status("VmHWM:") / 1024.0;
    }
    state.counters["peak_MiB"] = peak;
}

} // namespace

BENCHMARK(largeRequestPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(startToInitialize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(toolsList)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
