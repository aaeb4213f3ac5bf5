// Reading a run's telemetry.jsonl: a whole file read from an empty reader (the file is in the page
// cache, as it is for the application polling a live run), the first read of a file ten times
// past the point limit, a poll that finds 100 new lines, and building the charts of every panel.
// The plain read of the same bytes is the yardstick.

#include "Telemetry.h"
#include "TelemetryCharts.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using tollin::Telemetry;
using tollin::TelemetryCharts;

constexpr int kPolls = 400;

std::string number(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Lines as a training loop writes them: a step, a loss with full precision, a learning rate and
// a throughput.
std::string lines(int first, int count)
{
    std::mt19937 random(static_cast<unsigned>(first));
    std::normal_distribution<double> noise(0, 0.02);
    std::string text;
    for (int step = first; step < first + count; ++step) {
        const double loss = 2.5 / (1 + step / 1000.0) + noise(random);
        text += "{\"step\": " + std::to_string(step) + ", \"loss\": " + number(loss) +
                ", \"lr\": " + number(3e-4 * (1 - step / 400000.0)) +
                ", \"tokens_per_second\": " + number(51234.5 + 1000 * noise(random)) + "}\n";
    }
    return text;
}

// One file per line count, written once and left in the page cache.
class TelemetryFile {
public:
    explicit TelemetryFile(int count)
        : m_count(count), m_path(fs::temp_directory_path() /
                                 ("tollin-bench-telemetry-" + std::to_string(count) + ".jsonl"))
    {
        const std::string text = lines(1, count);
        std::ofstream(m_path, std::ios::binary | std::ios::trunc).write(text.data(), text.size());
        m_size = text.size();
    }
    ~TelemetryFile() { fs::remove(m_path); }

    static TelemetryFile& of(int count)
    {
        static std::map<int, std::unique_ptr<TelemetryFile>> files;
        auto& file = files[count];
        if (!file)
            file = std::make_unique<TelemetryFile>(count);
        return *file;
    }

    int count() const { return m_count; }
    const fs::path& path() const { return m_path; }
    std::size_t size() const { return m_size; }

private:
    int m_count;
    fs::path m_path;
    std::size_t m_size = 0;
};

void pageCacheRead(benchmark::State& state)
{
    const TelemetryFile& file = TelemetryFile::of(static_cast<int>(state.range(0)));
    std::vector<char> buffer(256 * 1024);
    for (auto _ : state) {
        const int descriptor = ::open(file.path().c_str(), O_RDONLY);
        std::size_t total = 0;
        ssize_t got;
        while ((got = ::read(descriptor, buffer.data(), buffer.size())) > 0)
            total += static_cast<std::size_t>(got);
        ::close(descriptor);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

// The whole file, in as many reads as it takes.
void coldRead(benchmark::State& state)
{
    const TelemetryFile& file = TelemetryFile::of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Telemetry telemetry;
        while (telemetry.offset() < file.size())
            telemetry.read(file.path(), false);
        benchmark::DoNotOptimize(telemetry.pointCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
    state.counters["lines"] = static_cast<double>(file.count());
}

// The first read of a file that goes on far past the point limit, as a week-long run's does:
// what the thread that polls it waits for at once.
void firstRead(benchmark::State& state)
{
    const TelemetryFile& file = TelemetryFile::of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Telemetry telemetry;
        telemetry.read(file.path(), false);
        benchmark::DoNotOptimize(telemetry.pointCount());
    }
    state.counters["lines"] = static_cast<double>(file.count());
}

// Each poll finds 100 more lines at the end of a file that the reader has read so far. The file
// and the reader keep growing, as for a live run, for a fixed number of polls that stays under
// the point limit.
void incrementalRead(benchmark::State& state)
{
    const TelemetryFile& file = TelemetryFile::of(static_cast<int>(state.range(0)));
    const fs::path path = file.path().string() + ".growing";
    fs::copy_file(file.path(), path, fs::copy_options::overwrite_existing);
    Telemetry telemetry;
    telemetry.read(path, false);
    std::vector<std::string> polls;
    for (int poll = 0; poll < kPolls; ++poll)
        polls.push_back(lines(file.count() + 1 + poll * 100, 100));
    std::size_t poll = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(polls[poll].data(), static_cast<std::streamsize>(polls[poll].size()));
        state.ResumeTiming();
        telemetry.read(path, false);
        benchmark::DoNotOptimize(telemetry.pointCount());
        state.SetBytesProcessed(state.bytes_processed() +
                                static_cast<int64_t>(polls[poll++].size()));
    }
    fs::remove(path);
}

void buildCharts(benchmark::State& state)
{
    const TelemetryFile& file = TelemetryFile::of(static_cast<int>(state.range(0)));
    Telemetry telemetry;
    telemetry.read(file.path(), false);
    for (auto _ : state) {
        const TelemetryCharts charts(telemetry, std::nullopt, TelemetryCharts::defaultPoints);
        benchmark::DoNotOptimize(charts.series.data());
    }
}

} // namespace

// 50,000 lines of 4 keys hold 200,000 values; 200,000 lines are the most points a run keeps.
BENCHMARK(pageCacheRead)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(coldRead)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(firstRead)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(incrementalRead)
    ->Arg(50'000)
    ->Arg(150'000)
    ->Iterations(kPolls)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(buildCharts)->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
