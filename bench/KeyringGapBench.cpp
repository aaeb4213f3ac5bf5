// The window while the keyring never answers: a Secret Service that takes every call and replies
// to none (on a private bus of this program's own), and the token's and the key's rows made again
// and again, each asking the keyring and cancelling the calls of the rows it replaces. Measures
// the longest the main thread's event loop went without turning (target: 16 ms, one frame).

#include "FakeSecretService.h"
#include "KeyringWorker.h"
#include "PreferenceStore.h"
#include "QtBenchmarkMain.h"
#include "KeyringRow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

using namespace tollin;

// The longest gaps of the main thread's event loop, noted from a 1 ms timer.
struct Gaps {
    qint64 wallMs = 0;
    // The main thread's own CPU time in its busiest gap: what the code did, without the time the
    // machine's other programs took the core away.
    double cpuMs = 0;
};

class GapMeter {
public:
    explicit GapMeter(Gaps& largest) : m_largest(largest), m_cpu(threadCpuMs())
    {
        m_gap.start();
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const double cpu = threadCpuMs();
            m_largest.wallMs = std::max(m_largest.wallMs, m_gap.restart());
            m_largest.cpuMs = std::max(m_largest.cpuMs, cpu - m_cpu);
            m_cpu = cpu;
        });
        m_tick.start();
    }

private:
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    Gaps& m_largest;
    double m_cpu;
    QElapsedTimer m_gap;
    QTimer m_tick;
};

void report(benchmark::State& state, const Gaps& largest)
{
    state.counters["largest_gap_ms"] = double(largest.wallMs);
    state.counters["largest_gap_cpu_ms"] = largest.cpuMs;
}

// Turns the event loop for the given time, sleeping while there is nothing to do. A loop that
// polls instead would keep a core busy, and under a real-time policy the kernel then takes the
// CPU away for its throttling share (50 ms a second): that, not the program, would be the gap.
void runLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest gap of the same loop with nothing to do: what the machine itself adds (other
// programs, the scheduler), to read the figure above against.
void idleLoop(benchmark::State& state)
{
    Gaps largest;
    for (auto _ : state) {
        GapMeter meter(largest);
        runLoopFor(1500);
    }
    report(state, largest);
}

BENCHMARK(idleLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

void keyringNeverAnswers(benchmark::State& state)
{
    test::FakeSecretService fake;
    if (!fake.isServing()) {
        state.SkipWithError("the fake Secret Service could not take its name");
        return;
    }
    QTemporaryDir folder;
    const std::filesystem::path root = folder.path().toStdString();
    PreferenceStore preferences(std::make_unique<QSettings>(
        QString::fromStdString((root / "preferences.ini").string()), QSettings::IniFormat));

    Gaps largest;
    for (auto _ : state) {
        QWidget window;
        window.resize(900, 400);
        window.show();
        SettingControlHooks hooks;
        hooks.preferences = &preferences;
        hooks.reduceMotion = true;
        const Setting token{"hf-token", "Hugging Face token", "Kept in your keyring.", std::nullopt,
                            Setting::Control::ofKind(Setting::Control::Kind::huggingFace)};
        const Setting key{"openalex-key", "OpenAlex key", "Kept in your keyring.", std::nullopt,
                          Setting::Control::ofKind(Setting::Control::Kind::openAlex)};
        std::unique_ptr<KeyringRow> rows[2];
        // Fonts and styles load at the first rows of the process: not a cost of the keyring.
        {
            HuggingFaceTokenRow first(token, hooks, &window);
            first.show();
            QCoreApplication::processEvents();
        }

        auto meter = std::make_unique<GapMeter>(largest);
        // Every 100 ms the rows are made again, as opening the page makes them: each asks the
        // keyring what it holds, and the rows they replace cancel their calls.
        auto makeRows = [&] {
            rows[0] = std::make_unique<HuggingFaceTokenRow>(token, hooks, &window);
            rows[1] = std::make_unique<OpenAlexKeyRow>(key, hooks, &window);
            rows[0]->setGeometry(0, 0, 900, 120);
            rows[1]->setGeometry(0, 140, 900, 120);
            rows[0]->show();
            rows[1]->show();
        };
        makeRows();
        QTimer again;
        again.setTimerType(Qt::PreciseTimer);
        again.setInterval(100);
        QObject::connect(&again, &QTimer::timeout, makeRows);
        again.start();
        runLoopFor(1500);
        again.stop();
        meter.reset();
        rows[0].reset();
        rows[1].reset();
        KeyringWorker::pool().waitForDone(5000);
    }
    report(state, largest);
    state.counters["unanswered_calls"] = double(fake.calls());
}

BENCHMARK(keyringNeverAnswers)->Unit(benchmark::kMillisecond)->Iterations(3);

// A session bus of this program's own where no service starts on demand, so that the fake is the
// only Secret Service there is.
struct PrivateBus {
    long pid = 0;

    PrivateBus()
    {
        const std::string command = std::string("dbus-daemon --config-file=") +
                                    TOLLIN_BARE_SESSION + " --fork --print-address=1 --print-pid=1";
        FILE* output = popen(command.c_str(), "r");
        if (!output)
            return;
        char address[512] = {}, pidText[64] = {};
        if (fgets(address, sizeof address, output) && fgets(pidText, sizeof pidText, output)) {
            std::string line(address);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
            pid = std::stol(pidText);
        }
        pclose(output);
    }
    ~PrivateBus()
    {
        if (pid > 0)
            kill(pid_t(pid), SIGTERM);
    }
};

} // namespace

int main(int argc, char** argv)
{
    PrivateBus bus;
    if (bus.pid <= 0) {
        std::fprintf(stderr, "KeyringGapBench: could not start a private bus\n");
        return 1;
    }
    return runQtBenchmarks(argc, argv);
}
