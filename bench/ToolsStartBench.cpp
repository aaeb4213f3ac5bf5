// How long an agent waits for `tollin-tools mcp`: from starting the process to the answer of
// initialize, and the round trip of tools/list on a running server. And how much memory the tool
// takes to answer one request of 50 MB.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "Files.h"
#include "Process.h"
#include "ProjectStore.h"

namespace {

namespace fs = std::filesystem;

struct Server {
    pid_t pid = -1;
    int toServer = -1;
    int fromServer = -1;
    std::string buffered;

    Server(const fs::path& db, const std::string& project)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        tollin::ProcessStart start;
        start.executable = TOLLIN_TOOLS_PATH;
        start.arguments = {"mcp", "--db", db.string(), "--project", project};
        start.environment = tollin::processEnvironment();
        start.input = tollin::ChildStream::fromDescriptor(input[0]);
        start.output = tollin::ChildStream::fromDescriptor(output[1]);
        start.error = tollin::ChildStream::null();
        pid = tollin::startProcess(start);
        ::close(input[0]);
        ::close(output[1]);
        toServer = input[1];
        fromServer = output[0];
    }
    ~Server()
    {
        ::close(toServer); // the end of input ends the server
        tollin::waitForProcessExit(pid);
        ::close(fromServer);
    }

    std::string exchange(const std::string& line)
    {
        tollin::writeAll(toServer, line + "\n");
        for (;;) {
            if (auto end = buffered.find('\n'); end != std::string::npos) {
                std::string answer = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return answer;
            }
            char chunk[65536];
            ssize_t count = ::read(fromServer, chunk, sizeof chunk);
            if (count <= 0)
                throw std::runtime_error("the server ended");
            buffered.append(chunk, static_cast<size_t>(count));
        }
    }
};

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

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

void startToInitialize(benchmark::State& state)
{
    ::signal(SIGPIPE, SIG_IGN);
    for (auto _ : state) {
        // Timed by hand: the server's exit after the answer is not part of what agents wait for.
        const auto began = std::chrono::steady_clock::now();
        Server server(database().file, database().project);
        benchmark::DoNotOptimize(server.exchange(kInitialize));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
}

void toolsList(benchmark::State& state)
{
    Server server(database().file, database().project);
    server.exchange(kInitialize);
    for (auto _ : state)
        benchmark::DoNotOptimize(server.exchange(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
}

// The most memory the process has held, in MiB, from the kernel's high-water mark.
double peakMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024;
    }
    return 0;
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
        Server server(database().file, database().project);
        benchmark::DoNotOptimize(server.exchange(request));
        peak = peakMiB(server.pid);
    }
    state.counters["peak_MiB"] = peak;
}

} // namespace

BENCHMARK(largeRequestPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(startToInitialize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(toolsList)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
