#include "ExperimentTree.h"

#include "Files.h"
#include "Landing.h"
#include "Log.h"
#include "Outcome.h"
#include "Property.h"
#include "ResumeGuard.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr Logger logger("experiments");

// The resources of a process group without the GPU query, which may start a program and so
// must not run on the main thread; the GPU value comes from the worker-kept reading.
ExperimentTree::Reader defaultReader(std::shared_ptr<GPUReading> gpu)
{
    return [gpu = std::move(gpu)](std::int32_t group) -> std::optional<ResourceReading> {
        SystemSources sources;
        sources.nvidiaSmi.clear();
        std::optional<ResourceReading> reading = Resources::reading(group, sources);
        if (reading)
            reading->gpu = gpu->value();
        return reading;
    };
}

// The threads that stop runs' commands. A stop waits for a command that ignores SIGTERM up to
// the lab's grace: on the shared pool, as many stops as the computer has cores held back every
// read that goes through it (the rows, the changes, the charts) until they were done, and each
// run's card showed its old state all that while. Owned by the application, which waits for the
// stops under way when it ends, as it does for the shared pool.
QThreadPool* stopPool()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(64);
    }
    return pool;
}

// Stops what is left of the commands of runs found dead, and then fails them, on a pooled
// thread: a command that ignores SIGTERM is waited for up to the grace. Needs nothing of the
// tree, which may go first.
void stopLeftovers(const Lab& lab, std::vector<Lab::StaleRun> runs)
{
    if (runs.empty())
        return;
    (void)QtConcurrent::run(stopPool(), [lab, runs = std::move(runs)] {
        for (const Lab::StaleRun& stale : runs) {
            try {
                lab.stopStaleRun(stale);
            } catch (const std::exception& error) {
                logger.error("could not fail run {}: {}", stale.run.number, error.what());
            }
        }
    });
}

// Whether a step taken at `last` may be taken again at `now`. The computer's clock can be set
// back (a correction after a wake, a person's change); a step is then due at once, instead of
// waiting until the clock has caught up with the time it was last taken.
bool dueAgain(double now, double last, double interval)
{
    return now < last || now - last >= interval;
}

} // namespace

// MARK: Node and lineage

ExperimentTree::SharedID::SharedID(std::string_view id) : m_size(id.size())
{
    std::shared_ptr<char[]> characters = std::make_shared_for_overwrite<char[]>(id.size());
    std::copy(id.begin(), id.end(), characters.get());
    m_characters = std::move(characters);
}

bool ExperimentTree::Node::hasResult() const
{
    return std::any_of(runs.begin(), runs.end(), [](const Run& run) { return run.hasResult(); });
}

const Run* ExperimentTree::Node::latestRun() const
{
    return runs.empty() ? nullptr : &runs.back();
}

const Run* ExperimentTree::Node::latestResultRun() const
{
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if (it->hasResult())
            return &*it;
    return nullptr;
}

ExperimentTree::Lineage::Lineage(const std::vector<Node>& nodes,
                                 const std::optional<std::string>& selection)
    : selected(selection)
{
    if (!selection)
        return;
    std::map<std::string_view, int> index;
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i)
        index.emplace(nodes[i].id(), i);
    std::string_view cursor = *selection;
    // Rows come from one layout, so the parents form a tree; the bound only guards a hand-made
    // list of rows whose parents loop.
    for (std::size_t steps = 0; steps <= nodes.size(); ++steps) {
        auto found = index.find(cursor);
        if (found == index.end())
            return;
        const Node& row = nodes[found->second];
        if (!row.parent)
            return;
        next[std::string(row.parent->str())] = found->second;
        cursor = row.parent->str();
    }
}

bool ExperimentTree::Lineage::contains(const std::string& id) const
{
    return (selected && *selected == id) || next.count(id) > 0;
}

bool ExperimentTree::Lineage::extends(std::string_view owner, int row, bool strictly) const
{
    auto found = next.find(owner);
    if (found == next.end())
        return false;
    return strictly ? found->second > row : found->second >= row;
}

// MARK: Watch

ExperimentTree::Watch::~Watch()
{
    delete m_timer.data();
    if (m_tree)
        m_tree->unwatch();
}

// MARK: The tree

ExperimentTree::ExperimentTree(Lab lab, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_lab(std::move(lab)), m_clock(std::move(clock)),
      m_gpu(GPUReading::create([] { return Resources::gpuUtilization(); }))
{
    m_reader = defaultReader(m_gpu);
    m_changesReader = [](const Lab& lab, const Experiment& node) { return lab.changes(node); };
}

ExperimentTree::~ExperimentTree() = default;

void ExperimentTree::setSelection(const std::optional<std::string>& selection)
{
    setIfChanged(this, m_selection, selection, &ExperimentTree::selectionChanged);
}

void ExperimentTree::setDrawsGraph(bool drawsGraph)
{
    if (setIfChanged(this, m_drawsGraph, drawsGraph, &ExperimentTree::drawsGraphChanged))
        refresh();
}

void ExperimentTree::setLogLines(int logLines)
{
    if (setIfChanged(this, m_logLines, logLines, &ExperimentTree::logLinesChanged))
        refresh();
}

void ExperimentTree::setComparing(const std::optional<std::string>& runID)
{
    if (setIfChanged(this, m_comparing, runID, &ExperimentTree::comparingChanged))
        refreshCompared();
}

const ExperimentTree::Node* ExperimentTree::selectedNode() const
{
    if (!m_selection)
        return nullptr;
    for (const Node& node : *m_nodes)
        if (node.id() == *m_selection)
            return &node;
    return nullptr;
}

const Run* ExperimentTree::selectedRun() const
{
    const Node* node = selectedNode();
    return node ? node->latestRun() : nullptr;
}

namespace {

using Stamp = std::pair<std::int64_t, std::int64_t>;
using Rows = std::vector<ExperimentTree::Node>;

// Read on the store's second connection: a reload's read of every row, on a pooled thread,
// holds up none of what the window asks of the store meanwhile.
Rows readRows(const Lab& lab, bool drawsGraph)
{
    ProjectStore::ExperimentRecords records = lab.store->experimentRecords(lab.project.id);
    return ExperimentTree::layOut(std::move(records.experiments), std::move(records.runs),
                                  std::move(records.citations), drawsGraph);
}

// What a reload read: the rows, none when they equal the rows it was started with, or the text
// of what failed. Shared: the future hands out copies of its result.
struct RowsRead {
    std::shared_ptr<const Rows> rows;
    std::string failure;
};

// The rows read and laid out on a pooled thread, and compared there with the rows shown, which
// are shared and never changed. Kept out of the coroutine: g++ 12 mishandles lambdas and
// temporaries inside a co_await expression.
QFuture<RowsRead> startRowsRead(const Lab& lab, bool drawsGraph, std::shared_ptr<const Rows> shown)
{
    return QtConcurrent::run([lab, drawsGraph, shown = std::move(shown)]() -> RowsRead {
        try {
            auto rows = std::make_shared<const Rows>(readRows(lab, drawsGraph));
            if (*rows == *shown)
                return {};
            return {std::move(rows), {}};
        } catch (...) {
            return {nullptr, describe(std::current_exception())};
        }
    });
}

} // namespace

Stamp ExperimentTree::takeStamp()
{
    stopLeftovers(m_lab, m_lab.failStaleRuns());
    // Taken before the lists: a change that lands while they are read only makes the next read
    // read again.
    return m_lab.store->changeStamp();
}

bool ExperimentTree::rowsOutdated(const Stamp& stamp) const
{
    return !m_readStamp || *m_readStamp != stamp || m_readDrawsGraph != m_drawsGraph;
}

void ExperimentTree::takeRows(std::shared_ptr<const Rows> rows, const Stamp& stamp, bool drawsGraph)
{
    const bool first = !m_readStamp;
    const bool relaid = drawsGraph != std::exchange(m_readDrawsGraph, drawsGraph);
    m_readStamp = stamp;
    if (rows) {
        std::shared_ptr<const Rows> replaced = std::exchange(m_nodes, std::move(rows));
        emit nodesChanged();
        // A large tree's rows take a while to free: once the views have let go of them, the
        // rows replaced go on a pooled thread.
        (void)QtConcurrent::run([replaced = std::move(replaced)] {});
    } else if (first || relaid) {
        // The first rows equal the none shown before: they are known now, which an empty
        // project's views wait for. Rows equal in both layouts (roots alone) are still drawn
        // differently in the new one.
        emit nodesChanged();
    }
}

void ExperimentTree::read()
{
    m_refreshedAt = m_clock->now();
    try {
        const Stamp stamp = takeStamp();
        if (rowsOutdated(stamp)) {
            ++m_rowsGeneration;
            auto rows = std::make_shared<const Rows>(readRows(m_lab, m_drawsGraph));
            takeRows(*rows == *m_nodes ? nullptr : std::move(rows), stamp, m_drawsGraph);
        }
    } catch (const std::exception& error) {
        logger.error("could not read the experiment tree: {}", error.what());
        return;
    }
    refreshFollowed();
}

void ExperimentTree::refresh()
{
    refreshFollowed();
    reload(true);
}

void ExperimentTree::reload()
{
    reload(false);
}

void ExperimentTree::reload(bool followed)
{
    m_refreshedAt = m_clock->now();
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    Stamp stamp;
    try {
        stamp = takeStamp();
    } catch (const std::exception& error) {
        logger.error("could not read the experiment tree: {}", error.what());
        return;
    }
    if (!rowsOutdated(stamp)) {
        if (!followed)
            refreshFollowed();
        return;
    }
    m_reloading = true;
    reloadRows(stamp, m_drawsGraph);
}

QCoro::Task<> ExperimentTree::reloadRows(Stamp stamp, bool drawsGraph)
{
    const std::uint64_t generation = m_rowsGeneration;
    Landing<RowsRead> landing = landed(this, startRowsRead(m_lab, drawsGraph, m_nodes));
    std::optional<RowsRead> read = co_await landing;
    if (!read)
        co_return;
    m_reloading = false;
    // Rows taken at once meanwhile are at least as new as these; rows of a layout no longer
    // asked for are dropped, and the reload asked for with the new layout follows.
    if (generation == m_rowsGeneration && drawsGraph == m_drawsGraph) {
        if (read->failure.empty()) {
            // No rows: they equal the rows the read started with, which are still the ones shown.
            takeRows(std::move(read->rows), stamp, drawsGraph);
            refreshFollowed();
        } else {
            logger.error("could not read the experiment tree: {}", read->failure);
        }
    }
    if (m_reloadAgain) {
        m_reloadAgain = false;
        reload();
    }
    if (!m_reloading)
        emit reloaded();
}

void ExperimentTree::refreshFollowed()
{
    refreshLog();
    sampleUsage(m_clock->now());
    refreshTelemetry();
    refreshComparable();
    refreshCompared();
    refreshChanges(m_clock->now());
}

std::unique_ptr<ExperimentTree::Watch> ExperimentTree::watch()
{
    ++m_watchers;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, [this] { watchTurn(false); });
    timer->start();
    std::unique_ptr<Watch> token(new Watch(this, timer));
    // The first turn refreshes at once: whoever starts watching shows the tree right after.
    watchTurn(true);
    return token;
}

void ExperimentTree::watchTurn(bool atOnce)
{
    // Several watches share one tree; the shared time keeps them to one read per half second.
    if (!dueAgain(m_clock->now(), m_refreshedAt, 0.5))
        return;
    if (atOnce)
        refresh();
    else
        reload();
}

void ExperimentTree::unwatch()
{
    if (--m_watchers == 0)
        stopFollowing();
}

void ExperimentTree::stopFollowing()
{
    m_logSource.reset();
    setIfChanged(this, m_log, std::vector<RunLog::Line>{}, &ExperimentTree::logChanged);
    setIfChanged(this, m_usage, std::vector<Usage>{}, &ExperimentTree::usageChanged);
    m_usageRun.reset();
    m_lastReading.reset();
    setIfChanged(this, m_telemetry, std::optional<TelemetryCharts>{},
                 &ExperimentTree::telemetryChanged);
    m_telemetryRun.reset();
    m_telemetryRead.startOver();
    m_telemetryLayout.reset();
    m_layoutWhileQueued = false;
    setIfChanged(this, m_compared, std::optional<TelemetryCharts>{},
                 &ExperimentTree::comparedChanged);
    m_comparedRun.reset();
    m_comparedRead.startOver();
    setIfChanged(this, m_changes, std::optional<Changes>{}, &ExperimentTree::changesChanged);
    setIfChanged(this, m_changesFailure, std::optional<std::string>{},
                 &ExperimentTree::changesFailureChanged);
    m_changesKey.reset();
    ++m_changesGeneration;
}

void ExperimentTree::stop(const Run& run)
{
    // A command that saves a checkpoint on SIGTERM keeps running, and its Stop shown, for a
    // while: another click neither signals it again nor waits on another pooled thread.
    if (m_stopping.insert(run.id).second)
        cancel(run);
}

void ExperimentTree::preview(const std::optional<Changes>& changes)
{
    const Node* node = selectedNode();
    if (!node)
        return;
    m_changesKey = changesKey(*node);
    ++m_changesGeneration;
    m_changesReadAt = kDistantFuture;
    setIfChanged(this, m_changesFailure, std::optional<std::string>{},
                 &ExperimentTree::changesFailureChanged);
    setIfChanged(this, m_changes, changes, &ExperimentTree::changesChanged);
}

void ExperimentTree::preview(const std::vector<Usage>& usage)
{
    const Run* run = selectedRun();
    m_usageRun = run ? std::optional<std::string>(run->id) : std::nullopt;
    setIfChanged(this, m_usage, usage, &ExperimentTree::usageChanged);
}

// MARK: Log tail and usage

namespace {

// What the log tail was read from: the log and its side file of line times as they were. Logs
// only grow, so equal sizes and times mean equal lines.
struct FileState {
    std::uintmax_t size = 0;
    fs::file_time_type written;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> fileState(const fs::path& path)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error)
        return std::nullopt;
    const fs::file_time_type written = fs::last_write_time(path, error);
    if (error)
        return std::nullopt;
    return FileState{size, written};
}

} // namespace

struct ExperimentTree::LogSource {
    fs::path log;
    int lines = 0;
    std::optional<FileState> logState;
    std::optional<FileState> timesState;
    bool operator==(const LogSource&) const = default;
};

void ExperimentTree::refreshLog()
{
    const Run* run = selectedRun();
    std::vector<RunLog::Line> lines;
    if (run) {
        LogSource source{run->logURL(), m_logLines, fileState(run->logURL()),
                         fileState(RunLog::timesFile(run->logURL()))};
        // An idle log is not read again; a watched tree asks about once a second.
        if (source.logState && m_logSource && *m_logSource == source)
            return;
        lines = RunLog::tail(source.log, m_logLines);
        m_logSource = std::make_unique<LogSource>(std::move(source));
    } else {
        m_logSource.reset();
    }
    setIfChanged(this, m_log, std::move(lines), &ExperimentTree::logChanged);
}

void ExperimentTree::sampleUsage(double now)
{
    const Run* run = selectedRun();
    const std::optional<std::string> id = run ? std::optional<std::string>(run->id) : std::nullopt;
    if (id != m_usageRun) {
        m_usageRun = id;
        setIfChanged(this, m_usage, std::vector<Usage>{}, &ExperimentTree::usageChanged);
        m_lastReading.reset();
    }
    if (!run || run->status != Run::Status::running || !run->pid)
        return;
    if (m_lastReading && now < m_lastReading->at) {
        // The clock was set back: the samples so far would stand after the ones to come.
        setIfChanged(this, m_usage, std::vector<Usage>{}, &ExperimentTree::usageChanged);
        m_lastReading.reset();
    }
    if (m_lastReading && !dueAgain(now, m_lastReading->at, 0.5))
        return;
    std::optional<ResourceReading> reading = m_reader(*run->pid);
    if (!reading)
        return;
    if (m_lastReading) {
        const double cores = Resources::cpuLoad({m_lastReading->at, m_lastReading->cpuSeconds},
                                                {now, reading->cpuSeconds});
        std::vector<Usage> usage = m_usage;
        usage.push_back({now, cores, reading->memory, reading->gpu, reading->processes});
        if (usage.size() > kMaximumUsage)
            usage.erase(usage.begin(), usage.end() - kMaximumUsage);
        setIfChanged(this, m_usage, std::move(usage), &ExperimentTree::usageChanged);
    }
    m_lastReading = Reading{now, reading->cpuSeconds};
}

// MARK: Telemetry and comparison

std::optional<std::string> ExperimentTree::layoutFile(const Run& run)
{
    if (auto cached = m_layoutFiles.find(run.id); cached != m_layoutFiles.end())
        return cached->second;
    if (run.status == Run::Status::queued)
        return std::nullopt;
    // Only a regular file, and never more than a layout may hold: the run's command may put a
    // FIFO, a link to a device or a huge file in its place, which must not hold the main thread.
    std::optional<std::string> bytes =
        readFile(run.sourceURL() / TelemetryLayout::fileName, TelemetryLayout::maximumBytes);
    m_layoutFiles.emplace(run.id, bytes);
    return bytes;
}

bool ExperimentTree::sharesLayout(const Run& run, const std::string& selectedRunID,
                                  const std::optional<std::string>& layout)
{
    if (run.id == selectedRunID)
        return false;
    return layoutFile(run) == layout;
}

namespace {

// The charts of a run's telemetry after a read. Past the point limit every line a run writes is
// refused: a read that took in no point changed only the counts of refusals, and the charts drawn
// already are kept rather than built again from hundreds of thousands of points every second.
TelemetryCharts chartsAfterRead(const Telemetry& read, const std::optional<TelemetryLayout>& layout,
                                const std::optional<TelemetryCharts>& shown, bool tookPoints)
{
    if (!shown || tookPoints)
        return TelemetryCharts(read, layout, ExperimentTree::kChartPoints);
    TelemetryCharts charts = *shown;
    charts.dropped = read.dropped();
    return charts;
}

std::optional<TelemetryLayout> loadLayout(const Run& run)
{
    try {
        return TelemetryLayout::load(run.sourceURL());
    } catch (const std::exception&) {
        // An invalid file is drawn with the default layout; the run views say why.
        return std::nullopt;
    }
}

} // namespace

void ExperimentTree::TelemetryFeed::startOver()
{
    read = Telemetry();
    ++generation;
    reading = false;
    landed = false;
    drawnPoints = -1;
}

bool ExperimentTree::TelemetryFeed::tookPoints()
{
    return std::exchange(drawnPoints, read.pointCount()) != read.pointCount();
}

namespace {

// What a telemetry file gained beyond `read`, taken in on a pooled thread. Kept out of the
// coroutine: g++ 12 mishandles lambdas and temporaries inside a co_await expression.
QFuture<Telemetry> startTelemetryRead(Telemetry read, const fs::path& file, bool finished)
{
    return QtConcurrent::run([read = std::move(read), file, finished]() mutable {
        read.read(file, finished);
        return std::move(read);
    });
}

} // namespace

bool ExperimentTree::takeIn(TelemetryFeed& feed, const Run& run, void (ExperimentTree::*refresh)())
{
    if (feed.reading)
        return false;
    const bool landed = std::exchange(feed.landed, false);
    const fs::path file = run.telemetryURL();
    // A large part not read yet (a finished run selected, a file of gigabytes taken in a share
    // at a time) is read on a pooled thread; the share that landed is shown meanwhile.
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error && size > feed.read.offset() && size - feed.read.offset() >= kPooledTelemetryBytes) {
        feed.reading = true;
        readTelemetry(feed, file, isFinished(run.status), refresh);
        return landed;
    }
    return feed.read.read(file, isFinished(run.status)) || landed;
}

QCoro::Task<> ExperimentTree::readTelemetry(TelemetryFeed& feed, fs::path file, bool finished,
                                            void (ExperimentTree::*refresh)())
{
    ResumeGuard guard(this);
    const std::uint64_t generation = feed.generation;
    Landing<Telemetry> landing = landed(this, startTelemetryRead(feed.read, file, finished));
    std::optional<Telemetry> read = co_await landing;
    // The feed is the tree's: gone with it, or started over for another run meanwhile.
    if (!read || !guard.model() || feed.generation != generation)
        co_return;
    feed.read = std::move(*read);
    feed.reading = false;
    feed.landed = true;
    (this->*refresh)();
}

void ExperimentTree::refreshTelemetry()
{
    const Run* run = selectedRun();
    const std::optional<std::string> id = run ? std::optional<std::string>(run->id) : std::nullopt;
    bool startedOver = false;
    bool layoutChanged = false;
    if (id != m_telemetryRun) {
        startedOver = true;
        m_telemetryRun = id;
        m_telemetryRead.startOver();
        m_telemetryLayout = run ? loadLayout(*run) : std::nullopt;
        m_layoutWhileQueued = run && run->status == Run::Status::queued;
    } else if (run && m_layoutWhileQueued) {
        // A queued run may not have its code in its folder yet: its layout is read again until
        // the run has left the queue.
        std::optional<TelemetryLayout> layout = loadLayout(*run);
        layoutChanged = layout != m_telemetryLayout;
        m_telemetryLayout = std::move(layout);
        m_layoutWhileQueued = run->status == Run::Status::queued;
    }
    bool tookIn = false;
    if (run)
        tookIn = takeIn(m_telemetryRead, *run, &ExperimentTree::refreshTelemetry);
    if (!startedOver && !tookIn && !layoutChanged)
        return;
    std::optional<TelemetryCharts> charts;
    if (run) {
        charts = chartsAfterRead(m_telemetryRead.read, m_telemetryLayout,
                                 startedOver || layoutChanged ? std::nullopt : m_telemetry,
                                 m_telemetryRead.tookPoints());
        if (charts->isEmpty())
            charts.reset();
    }
    setIfChanged(this, m_telemetry, std::move(charts), &ExperimentTree::telemetryChanged);
}

void ExperimentTree::refreshComparable()
{
    std::vector<Run> kept;
    if (const Run* selected = selectedRun()) {
        // Copies: the rows may be replaced while this list lives, not within this call.
        const std::string selectedID = selected->id;
        if (std::optional<std::string> layout = layoutFile(*selected)) {
            for (const Node& node : *m_nodes)
                for (const Run& run : node.runs)
                    if (sharesLayout(run, selectedID, layout))
                        kept.push_back(run);
            std::stable_sort(kept.begin(), kept.end(),
                             [](const Run& a, const Run& b) { return a.number > b.number; });
        }
    }
    setIfChanged(this, m_comparable, std::move(kept), &ExperimentTree::comparableChanged);
    if (m_comparing && std::none_of(m_comparable.begin(), m_comparable.end(),
                                    [&](const Run& run) { return run.id == *m_comparing; }))
        setComparing(std::nullopt);
}

void ExperimentTree::refreshCompared()
{
    const Run* run = nullptr;
    if (m_comparing)
        for (const Run& candidate : m_comparable)
            if (candidate.id == *m_comparing) {
                run = &candidate;
                break;
            }
    const std::optional<std::string> id = run ? std::optional<std::string>(run->id) : std::nullopt;
    bool startedOver = false;
    if (id != m_comparedRun) {
        startedOver = true;
        m_comparedRun = id;
        m_comparedRead.startOver();
    }
    bool tookIn = false;
    if (run)
        tookIn = takeIn(m_comparedRead, *run, &ExperimentTree::refreshCompared);
    if (!startedOver && !tookIn)
        return;
    std::optional<TelemetryCharts> charts;
    if (run)
        charts =
            chartsAfterRead(m_comparedRead.read, m_telemetryLayout,
                            startedOver ? std::nullopt : m_compared, m_comparedRead.tookPoints());
    setIfChanged(this, m_compared, std::move(charts), &ExperimentTree::comparedChanged);
}

// MARK: Node changes

std::string ExperimentTree::changesKey(const Node& node)
{
    const Run* result = node.latestResultRun();
    return node.id() + "/" + (result ? result->commit : std::string("worktree"));
}

void ExperimentTree::refreshChanges(double now)
{
    const Node* node = selectedNode();
    if (!node) {
        m_changesKey.reset();
        setIfChanged(this, m_changes, std::optional<Changes>{}, &ExperimentTree::changesChanged);
        setIfChanged(this, m_changesFailure, std::optional<std::string>{},
                     &ExperimentTree::changesFailureChanged);
        return;
    }
    const std::string key = changesKey(*node);
    if (key != m_changesKey) {
        m_changesKey = key;
        setIfChanged(this, m_changes, std::optional<Changes>{}, &ExperimentTree::changesChanged);
        setIfChanged(this, m_changesFailure, std::optional<std::string>{},
                     &ExperimentTree::changesFailureChanged);
        m_changesReadAt = kDistantPast;
    }
    const bool settled = node->hasResult() && m_changes;
    if (m_changesReading || settled)
        return;
    // A preview holds its changes until the key changes.
    if (m_changesReadAt == kDistantFuture || !dueAgain(now, m_changesReadAt, 3.0))
        return;
    m_changesReading = true;
    readChanges(node->experiment, key);
}

namespace {

// The lab's diff on a pooled thread. Kept out of the coroutine: g++ 12 mishandles lambdas and
// temporaries inside a co_await expression.
QFuture<ExperimentTree::ChangesRead> startChangesRead(const Lab& lab,
                                                      const ExperimentTree::ChangesReader& reader,
                                                      const Experiment& node)
{
    return QtConcurrent::run([lab, reader, node]() -> ExperimentTree::ChangesRead {
        try {
            return {reader(lab, node), {}};
        } catch (const LabError& error) {
            return {std::nullopt, error.message()};
        } catch (...) {
            return {std::nullopt, describe(std::current_exception())};
        }
    });
}

} // namespace

namespace {

// The lab's cancel on a thread of the stops' pool: it waits for the run's command to end. Answers
// what went wrong, or nothing.
QFuture<std::string> startCancel(const Lab& lab, const std::string& runID)
{
    return QtConcurrent::run(stopPool(), [lab, runID]() -> std::string {
        try {
            lab.cancelRun(runID);
            return {};
        } catch (...) {
            return describe(std::current_exception());
        }
    });
}

} // namespace

QCoro::Task<> ExperimentTree::cancel(Run run)
{
    ResumeGuard guard(this);
    Landing<std::string> landing = landed(this, startCancel(m_lab, run.id));
    const std::optional<std::string> failure = co_await landing;
    if (!guard.model())
        co_return;
    m_stopping.erase(run.id);
    if (!failure)
        co_return;
    if (!failure->empty()) {
        logger.error("could not stop run {}: {}", run.number, *failure);
        co_return;
    }
    reload();
}

QCoro::Task<> ExperimentTree::readChanges(Experiment node, std::string key)
{
    ResumeGuard guard(this);
    Landing<ChangesRead> landing = landed(this, startChangesRead(m_lab, m_changesReader, node));
    std::optional<ChangesRead> result = co_await landing;
    if (!result || !guard.model())
        co_return;
    m_changesReading = false;
    if (!guard)
        co_return;
    m_changesReadAt = m_clock->now();
    if (!m_changesKey || *m_changesKey != key)
        co_return;
    if (result->changes) {
        setIfChanged(this, m_changes, std::move(result->changes), &ExperimentTree::changesChanged);
        setIfChanged(this, m_changesFailure, std::optional<std::string>{},
                     &ExperimentTree::changesFailureChanged);
    } else {
        setIfChanged(this, m_changes, std::optional<Changes>{}, &ExperimentTree::changesChanged);
        setIfChanged(this, m_changesFailure, std::optional<std::string>(result->failure),
                     &ExperimentTree::changesFailureChanged);
    }
}

} // namespace tollin
