// One streamed answer of 10,000 chunks through the session model: the agent's lines are read,
// decoded, carried to the main thread, folded into the transcript and announced to its observers.
// The agent is this program started again with "--chunk-agent": it answers at once, so the time
// is ours, not an SDK's.

#include "JSONValue.h"
#include "QtBenchmarkMain.h"
#include "SessionModel.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tollin;

constexpr int kChunks = 10'000;

// Responses end in a newline because messages are read line by line. The id goes back as it was
// received, whatever its JSON type, so that the caller can match the answer to its request.
std::string reply(const JSONValue& id, JSONValue result)
{
    return JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}})
               .serialized() +
           "\n";
}

// A notification, hence without an id. Its session id must be the one that the answer to
// "session/new" gives out, "s1". Chunk 0 carries the text "w0 ", so no two chunks of an answer are
// the same.
std::string chunk(int index)
{
    JSONValue content =
        JSONValue::object({{"type", "text"}, {"text", "w" + std::to_string(index) + " "}});
    JSONValue update = JSONValue::object(
        {{"sessionUpdate", "agent_message_chunk"}, {"content", std::move(content)}});
    return JSONValue::object({{"jsonrpc", "2.0"},
                              {"method", "session/update"},
                              {"params", JSONValue::object({{"sessionId", "s1"},
                                                            {"update", std::move(update)}})}})
               .serialized() +
           "\n";
}

// The agent's side: one session, and every prompt answered with `chunks` chunks written in one
// piece before the stop reason.
int playChunkAgent(int chunks)
{
    // Built before the first request is read, so that putting the chunks together is not part of
    // the measured turn.
    std::string streamed;
    for (int i = 0; i < chunks; ++i)
        streamed += chunk(i);
    std::string line;
    while (std::getline(std::cin, line)) {
        JSONValue message = JSONValue::parse(line);
        const JSONValue* id = message.member("id");
        const JSONValue* method = message.member("method");
        // Without an id there is nothing to answer, and without a method name it is no request, so
        // such lines are passed over. Requests with an unknown method get an empty result further
        // down, which keeps the caller from waiting for them.
        if (!id || !method || !method->asString())
            continue;
        std::string out;
        if (*method->asString() == "initialize")
            out = reply(*id, JSONValue::object({{"protocolVersion", 1},
                                                {"agentCapabilities", JSONValue::object({})}}));
        else if (*method->asString() == "session/new")
            out = reply(*id, JSONValue::object({{"sessionId", "s1"}}));
        else if (*method->asString() == "session/prompt")
            out = streamed + reply(*id, JSONValue::object({{"stopReason", "end_turn"}}));
        else
            out = reply(*id, JSONValue::object({}));
        // Standard output is fully buffered when it is a pipe. Without the flush a short answer
        // would stay in the buffer while both sides wait for each other.
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}

// Runs the event loop until the condition holds, or gives up with false after 60 seconds. The
// condition is tested before events are handled, so one that holds already returns at once.
// processEvents comes back when nothing is pending instead of sleeping, and the 5 ms cap lets the
// condition be tested again between batches of events.
bool runUntil(const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void StreamedTurn(benchmark::State& state)
{
    // The link leads to the running executable itself, so the agent is found whatever the working
    // directory or argv[0] is.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path folder =
        fs::temp_directory_path() / ("tollin-bench-session-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const Harness harness{"Bench",      self.string(), {"--chunk-agent", std::to_string(kChunks)},
                          std::nullopt, std::nullopt,  std::nullopt};
    // getenv gives null when the variable is unset, and a std::string must not be made from null,
    // hence the fallback to an empty string below.
    const char* path = std::getenv("PATH");
    std::int64_t announcements = 0;
    std::int64_t turns = 0;
    for (auto _ : state) {
        // A new model and a new agent process per iteration, so that no turn starts with the
        // transcript of the one before.
        SessionModel model(harness, [path = std::string(path ? path : "")](auto done) {
            done(Outcome<SessionModel::Environment>::success({{"PATH", path}}));
        });
        model.start({folder}, {}, std::nullopt);
        // Leaving the starting state is not enough, since the start may also have ended in a state
        // other than idle. SkipWithError only marks the benchmark as failed; the break is what
        // leaves the loop, and the folder is still removed after it.
        if (!runUntil([&] { return model.state().is() != SessionModel::State::Case::starting; }) ||
            model.state().is() != SessionModel::State::Case::idle) {
            state.SkipWithError("the agent did not start");
            break;
        }
        std::int64_t announced = 0;
        // Connected once the model is idle, so that signals sent while starting are not counted.
        QObject::connect(&model, &SessionModel::transcriptChanged, [&] { ++announced; });

        // The measured span runs from sending the prompt to the ended state; starting and closing
        // the agent stay outside it. It is handed over in seconds, so 0.25 is reported as 250 ms.
        const auto began = std::chrono::steady_clock::now();
        model.send("go");
        if (!runUntil([&] { return model.state().is() == SessionModel::State::Case::ended; })) {
            state.SkipWithError("the turn did not end");
            break;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        state.SetIterationTime(took.count());
        // A sum over the iterations, which the counter's kAvgIterations flag divides again: 400
        // signals in 10 iterations are reported as 40.
        announcements += announced;
        ++turns;

        // Taken before close(), so that the process can still be waited for afterwards, whatever
        // the model does with its own pointer. The wait keeps an old agent from running beside the
        // next iteration's.
        std::shared_ptr<AgentProcess> process = model.process();
        model.close();
        if (process)
            process->waitForExit();
        // Handles what the shutdown has queued while the model still exists.
        QCoreApplication::processEvents();
    }
    fs::remove_all(folder);
    state.counters["chunks"] = kChunks;
    // The echo, the turn's end and every drained batch of chunks each announce once.
    state.counters["signals"] =
        benchmark::Counter(static_cast<double>(announcements), benchmark::Counter::kAvgIterations);
    (void)turns;
}
// With manual time the library reports what SetIterationTime was given. The fixed count keeps it
// from choosing a number of iterations itself, each of which starts a process.
BENCHMARK(StreamedTurn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the benchmarks are run: the agent is this same executable, and without the
    // branch it would run the benchmark itself and start further copies. A missing count falls
    // back to kChunks.
    if (argc >= 2 && std::string_view(argv[1]) == "--chunk-agent")
        return playChunkAgent(argc >= 3 ? std::atoi(argv[2]) : kChunks);
    return runQtBenchmarks(argc, argv);
}
