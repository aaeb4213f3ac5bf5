// Peak memory of reading what a partner writes: a line that never ends, and one large update
// (just under the line limit, and past it).
// Each case reports the growth of the process's peak resident size while it ran ("peak_MiB").
#include "JSONRPCConnection.h"
#include "SessionUpdate.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

using namespace tollin;

namespace {

// VmHWM, the peak resident size, in KiB.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Starts a new peak at the current resident size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

// Feeds `write` into a connection through a pipe; returns once the notification "done" has come.
template <typename Write, typename OnUpdate>
void feed(benchmark::State& state, Write write, OnUpdate onUpdate)
{
    int input[2];
    int output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    auto connection =
        JSONRPCConnection::create(PipeTransport::create(input[0], output[1]), false);
    std::promise<void> done;
    connection->start(
        [&](const std::string& method, const JSONValue& params) {
            if (method == "done")
                done.set_value();
            else
                onUpdate(params);
        },
        [](const std::string&, const JSONValue&) { return JSONValue(); }, [] {});
    std::thread writer([&] {
        write(input[1]);
        writeAll(input[1], "{\"jsonrpc\":\"2.0\",\"method\":\"done\"}\n");
    });
    done.get_future().wait();
    writer.join();
    ::close(input[1]);
    ::close(output[0]);
}

void BM_LineWithoutLineFeed(benchmark::State& state)
{
    const std::size_t total = static_cast<std::size_t>(state.range(0)) << 20;
    long grown = 0;
    for (auto _ : state) {
        resetPeak();
        long before = peakKiB();
        feed(
            state,
            [&](int fd) {
                const std::string chunk(1 << 20, 'x');
                for (std::size_t sent = 0; sent < total; sent += chunk.size())
                    writeAll(fd, chunk);
                writeAll(fd, "\n");
            },
            [](const JSONValue&) {});
        grown = peakKiB() - before;
    }
    state.counters["peak_MiB"] = static_cast<double>(grown) / 1024.0;
}
BENCHMARK(BM_LineWithoutLineFeed)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OneLargeUpdate(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
    std::string line = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"S",)"
                       R"("update":{"sessionUpdate":"agent_message_chunk","content":{"type":)"
                       R"("text","text":")" +
                       std::string(size, 'x') + "\"}}}}\n";
    long grown = 0;
    std::size_t read = 0;
    for (auto _ : state) {
        resetPeak();
        long before = peakKiB();
        // As the client does: the update read into its typed form.
        feed(state, [&](int fd) { writeAll(fd, line); },
             [&](const JSONValue& params) {
                 auto notification = fromJSONValue<SessionNotification>(params);
                 read = notification.update.chunk()->content.asText()->text.size();
             });
        grown = peakKiB() - before;
    }
    // A line past the limit (64 MiB) is skipped: "read" tells which.
    state.counters["read"] = read == size ? 1 : 0;
    state.counters["peak_MiB"] = static_cast<double>(grown) / 1024.0;
}
BENCHMARK(BM_OneLargeUpdate)->Arg(60)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
