// From starting `vandrel-tollin` to its first frame on screen, over a database of 1,000 projects
// with 3 conversations each (and over an empty one, for what the store adds). The application is
// started as a person would start it, on the offscreen platform, and reports its first frame on
// its debug log; the time counted here runs from before the process is spawned to that line, so
// it includes loading the libraries. Aim: 400 ms.
//
// The counters split the time as the application itself measured it (milliseconds since its
// main began): `launch` (database, settings, workspace, notifier), `window` (every view up to
// the shown window, of which `sidebar` is the project list's share) and `frame` (the first frame
// itself: polish, layout and paint of every view).
//
// Beside it, the screenshot mode's `long` scene (a conversation of 200 demo items) against its
// `conversation` scene (a short one), started in turns on databases the mode seeded: the long
// transcript's first frame is to come within 60 ms of the short one's.

#include "Files.h"
#include "Process.h"
#include "ProjectStore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A scene of the screenshot mode, named as its launch argument names it.
struct Scene {
    std::string name;
};

struct Seeded {
    fs::path folder;
    fs::path runtime;
    std::vector<std::string> arguments; // the application's launch arguments

    Seeded(int projects, int conversations)
        : Seeded("tollin-bench-launch-" + std::to_string(projects) + "x" +
                 std::to_string(conversations))
    {
        tollin::ProjectStore store(folder / "tollin.sqlite");
        for (int p = 0; p < projects; ++p) {
            const auto project = store.createProject("project " + std::to_string(p),
                                                     {"/src/project-" + std::to_string(p)});
            for (int c = 0; c < conversations; ++c)
                store.createConversation(project.id, "conversation " + std::to_string(c), "Codex");
        }
    }
    // A screenshot scene, whose demo data the application seeds into the empty database at its
    // first start.
    explicit Seeded(const Scene& scene) : Seeded("tollin-bench-launch-scene-" + scene.name)
    {
        arguments = {"--tollin-screen", scene.name};
    }

    explicit Seeded(const std::string& name)
    {
        folder = fs::temp_directory_path() / name;
        tollin::removeFileIfPresent(folder);
        fs::create_directories(folder / "config" / "Vandrel Tollin");
        fs::create_directories(folder / "data");
        // A person who starts the application has been through its introduction: without this
        // the introduction covers the window, whose first frame is then never drawn.
        std::ofstream(folder / "config" / "Vandrel Tollin" / "preferences.ini")
            << "[General]\nonboarding.done=true\n";
        // The session's runtime folder, where the one-per-database lock lives, is in memory on
        // a desktop: so here too where the machine has one.
        runtime =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") / folder.filename() : folder / "run";
        tollin::removeFileIfPresent(runtime);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
    ~Seeded()
    {
        tollin::removeFileIfPresent(folder);
        tollin::removeFileIfPresent(runtime);
    }
};

struct Started {
    double milliseconds = 0; // from before the spawn to the first-frame line
    std::map<std::string, double> phases;
};

// Starts the application, reads its log until the first frame, then ends it through its own
// quit path (SIGTERM) and waits for it.
Started startOnce(const Seeded& seeded)
{
    int error[2];
    if (::pipe2(error, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    tollin::ProcessStart start;
    // Another build of the application may be measured in its place.
    const char* other = std::getenv("TOLLIN_BENCH_APPLICATION");
    start.executable = other ? other : TOLLIN_APP_PATH;
    start.arguments = seeded.arguments;
    start.environment = tollin::processEnvironment();
    start.environment["QT_QPA_PLATFORM"] = "offscreen";
    start.environment["TOLLIN_LOG_LEVEL"] = "debug";
    start.environment["TOLLIN_DATABASE_PATH"] = (seeded.folder / "tollin.sqlite").string();
    start.environment["XDG_CONFIG_HOME"] = (seeded.folder / "config").string();
    start.environment["XDG_DATA_HOME"] = (seeded.folder / "data").string();
    start.environment["XDG_RUNTIME_DIR"] = seeded.runtime.string();
    start.environment["HOME"] = seeded.folder.string();
    start.input = tollin::ChildStream::null();
    start.output = tollin::ChildStream::null();
    start.error = tollin::ChildStream::fromDescriptor(error[1]);

    const auto begun = Clock::now();
    const pid_t pid = tollin::startProcess(start);
    ::close(error[1]);

    static const std::regex phase(R"(([a-z][a-z ]*?) (\d+) ms after the start)");
    Started started;
    std::string buffered;
    bool framed = false;
    while (!framed) {
        pollfd wait{error[0], POLLIN, 0};
        if (::poll(&wait, 1, 10'000) <= 0)
            break;
        char chunk[4096];
        const ssize_t count = ::read(error[0], chunk, sizeof chunk);
        if (count <= 0)
            break;
        buffered.append(chunk, std::size_t(count));
        for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
            const std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            std::smatch found;
            if (!std::regex_search(line, found, phase))
                continue;
            started.phases[found[1]] = std::stod(found[2]);
            if (found[1] == "first frame") {
                started.milliseconds =
                    std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
                framed = true;
            }
        }
    }
    ::kill(pid, SIGTERM);
    // Drain the log so the application never blocks on a full pipe while it quits.
    char chunk[4096];
    while (::read(error[0], chunk, sizeof chunk) > 0) {
    }
    ::close(error[0]);
    tollin::waitForProcessExit(pid);
    if (!framed)
        throw std::runtime_error("the application showed no first frame");
    return started;
}

void startToFirstFrame(benchmark::State& state)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Seeded>> databases;
    auto& seeded = databases[{int(state.range(0)), int(state.range(1))}];
    if (!seeded) {
        seeded = std::make_unique<Seeded>(int(state.range(0)), int(state.range(1)));
        startOnce(*seeded); // the first start writes the settings file; later ones read it
    }
    std::map<std::string, double> phases;
    for (auto _ : state) {
        const Started started = startOnce(*seeded);
        state.SetIterationTime(started.milliseconds / 1000);
        for (const auto& [name, at] : started.phases)
            phases[name] += at;
    }
    const double runs = double(state.iterations());
    const auto at = [&](const char* name) { return phases.count(name) ? phases[name] / runs : 0; };
    state.counters["launch"] = at("launch made");
    state.counters["sidebar"] = at("sidebar made") - at("sidebar begun");
    state.counters["window"] = at("window made") - at("launch made");
    state.counters["frame"] = at("first frame") - at("window shown");
    state.counters["main"] = at("first frame");
}

// The `long` scene and the `conversation` scene started in turns, so that both meet the same
// load of the machine: the medians of their first frames and the difference between them.
void longSceneBesideConversation(benchmark::State& state)
{
    static const Seeded conversation(Scene{"conversation"});
    static const Seeded longScene(Scene{"long"});
    // The first start of each seeds its database and writes its settings file.
    static const bool seeded = (startOnce(conversation), startOnce(longScene), true);
    (void)seeded;
    std::vector<double> shortFrames;
    std::vector<double> longFrames;
    std::vector<double> shortViews;
    std::vector<double> longViews;
    const auto frame = [](const Started& started) {
        const auto at = [&](const char* name) {
            const auto found = started.phases.find(name);
            return found == started.phases.end() ? 0.0 : found->second;
        };
        return at("first frame") - at("window shown");
    };
    for (auto _ : state) {
        const Started first = startOnce(conversation);
        const Started second = startOnce(longScene);
        state.SetIterationTime(second.milliseconds / 1000);
        shortFrames.push_back(first.milliseconds);
        longFrames.push_back(second.milliseconds);
        shortViews.push_back(frame(first));
        longViews.push_back(frame(second));
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["conversation_ms"] = median(shortFrames);
    state.counters["long_ms"] = median(longFrames);
    // The aim: 60 ms or less.
    state.counters["long_minus_conversation_ms"] = median(longFrames) - median(shortFrames);
    // The same for the first frame alone, from the window shown (without the seeded store's
    // reading and the process's start, which the two share).
    state.counters["frame_conversation_ms"] = median(shortViews);
    state.counters["frame_long_ms"] = median(longViews);
}

} // namespace

// Arguments: projects, conversations each. Each iteration starts a process, so the counts are
// fixed; read the median of the repetitions.
BENCHMARK(startToFirstFrame)
    ->Args({1000, 3})
    ->Args({0, 0})
    ->ArgNames({"projects", "conversations"})
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(longSceneBesideConversation)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
