#pragma once

#include "Changes.h"
#include "Clock.h"
#include "GPUReading.h"
#include "Lab.h"
#include "Resources.h"
#include "RunLog.h"
#include "Telemetry.h"
#include "TelemetryCharts.h"
#include "TelemetryLayout.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tollin {

// One project's experiment tree as the application shows it: the laid-out rows, the selection
// and, for the selected node's latest run, its log tail, resource use, telemetry charts, the
// runs it can be compared with, and the node's changes against its parent. Owns no stored data:
// every value is read again from the store and the run folders by refresh(), which a shown tree
// runs when asked, and reload() from its watch loop; read() does it all at once. Lives on the main
// thread; only the changes and a reload's rows leave it.
class ExperimentTree : public QObject {
    Q_OBJECT

public:
    // An experiment's id as rows name it, held once by the layout and shared by every row that
    // names it, never changed: a row costs no copy of its parent's id. One allocation each. Reads
    // and compares as the id; an empty one reads as "".
    class SharedID {
    public:
        SharedID() = default;
        SharedID(std::string_view id);
        SharedID(const std::string& id) : SharedID(std::string_view(id)) {}
        SharedID(const char* id) : SharedID(std::string_view(id)) {}

        std::string_view str() const { return {m_characters.get(), m_size}; }
        operator std::string_view() const { return str(); }

        friend bool operator==(const SharedID& a, const SharedID& b)
        {
            return a.m_characters == b.m_characters || a.str() == b.str();
        }
        friend bool operator==(const SharedID& a, std::string_view b) { return a.str() == b; }
        friend bool operator==(const SharedID& a, const std::string& b) { return a.str() == b; }
        friend bool operator==(const SharedID& a, const char* b) { return a.str() == b; }

    private:
        std::shared_ptr<const char[]> m_characters;
        std::size_t m_size = 0;
    };

    struct Rail {
        // A vertical line in column `lane` that leaves the row of `owner` downwards.
        struct Line {
            int lane = 0;
            SharedID owner;
            bool operator==(const Line&) const = default;
        };

        std::vector<Line> through; // lines crossing the whole row, in the order they opened
        std::optional<Line> from;  // the parent's line entering the row
        bool goesOn = false;       // the parent's line continues below the row
        bool down = false;         // the row's own line leaves it downwards
        bool operator==(const Rail&) const = default;
    };

    // One row of the laid-out tree.
    struct Node {
        Experiment experiment;
        int depth = 0;
        std::vector<Run> runs; // by run number
        std::vector<Citation> citations;
        std::optional<SharedID> parent; // the row it hangs under; none for a root
        int lane = 0;
        Rail rail;

        const std::string& id() const { return experiment.id; }
        bool hasResult() const;
        const Run* latestRun() const;
        const Run* latestResultRun() const;
        bool operator==(const Node&) const = default;
    };

    // One resource sample of a running run.
    struct Usage {
        double at = 0;
        double cores = 0; // CPU seconds per second of wall time since the previous reading
        std::uint64_t memory = 0;
        std::optional<double> gpu; // busy fraction, 0 to 1; the views make percent of it
        int processes = 0;
        bool operator==(const Usage&) const = default;
    };

    // The path from the selected row up to its root.
    struct Lineage {
        Lineage(const std::vector<Node>& nodes, const std::optional<std::string>& selection);

        // For each ancestor of the selection, the row index of its child on the path.
        std::map<std::string, int, std::less<>> next;
        std::optional<std::string> selected;

        bool contains(const std::string& id) const;
        bool extends(std::string_view owner, int row, bool strictly) const;
        bool operator==(const Lineage&) const = default;
    };

    // What a changes read of the lab gave: the changes, or the text to show.
    struct ChangesRead {
        std::optional<Changes> changes;
        std::string failure;
    };

    // Reads a process group's resources; none when no process of it is alive.
    using Reader = std::function<std::optional<ResourceReading>(std::int32_t processGroup)>;
    // Reads a node's changes; called away from the main thread.
    using ChangesReader = std::function<Changes(const Lab& lab, const Experiment& node)>;

    // While a Watch lives, the tree is kept fresh: refreshed at once, then reloaded every second
    // unless it was refreshed less than half a second before. When the last Watch goes, what only a
    // watched tree needs (log, usage, charts, changes) is dropped.
    class Watch {
    public:
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        friend class ExperimentTree;
        Watch(ExperimentTree* tree, QTimer* timer) : m_tree(tree), m_timer(timer) {}
        QPointer<ExperimentTree> m_tree;
        QPointer<QTimer> m_timer;
    };

    static constexpr int kDefaultLogLines = 200;
    static constexpr std::size_t kMaximumUsage = 120;
    static constexpr int kChartPoints = 500;
    static constexpr double kDistantPast = -1e300;
    static constexpr double kDistantFuture = 1e300;

    explicit ExperimentTree(Lab lab, std::shared_ptr<Clock> clock = Clock::system(),
                            QObject* parent = nullptr);
    ~ExperimentTree() override;

    const Lab& lab() const { return m_lab; }

    const std::vector<Node>& nodes() const { return *m_nodes; }
    // The same rows, shared: they are replaced, never changed, so a view may keep them and tell
    // by the pointer alone that they are the rows it shows.
    std::shared_ptr<const std::vector<Node>> sharedNodes() const { return m_nodes; }
    const std::optional<std::string>& selection() const { return m_selection; }
    bool drawsGraph() const { return m_drawsGraph; }
    // The layout `nodes` is laid out in: `drawsGraph` once the rows of a new layout have landed.
    // A view draws the rows in it, so that rows and layout change together.
    bool rowsDrawGraph() const { return m_readDrawsGraph; }
    const std::vector<RunLog::Line>& log() const { return m_log; }
    int logLines() const { return m_logLines; }
    const std::vector<Usage>& usage() const { return m_usage; }
    const std::optional<TelemetryCharts>& telemetry() const { return m_telemetry; }
    const std::vector<Run>& comparable() const { return m_comparable; }
    const std::optional<std::string>& comparing() const { return m_comparing; }
    const std::optional<TelemetryCharts>& compared() const { return m_compared; }
    const std::optional<Changes>& changes() const { return m_changes; }
    const std::optional<std::string>& changesFailure() const { return m_changesFailure; }
    bool changesReading() const { return m_changesReading; }
    int watchers() const { return m_watchers; }

    // Stores the selection only; whoever selects refreshes right after.
    void setSelection(const std::optional<std::string>& selection);
    // A different value is stored and the tree refreshed; a new layout lands with the reload.
    void setDrawsGraph(bool drawsGraph);
    void setLogLines(int logLines);
    // A different value is stored and the compared charts follow at once.
    void setComparing(const std::optional<std::string>& runID);

    // For tests and the screenshot mode.
    void setReader(Reader reader) { m_reader = std::move(reader); }
    void setChangesReader(ChangesReader reader) { m_changesReader = std::move(reader); }

    // Re-reads everything at once. Never throws.
    void read();
    // The same with the rows read and laid out on a pooled thread, as a watched tree does every
    // second: when the store changed, the rows land later through the event loop and the rest
    // is refreshed after them. One reload at a time: one asked for while another is under way
    // follows it. A read() made meanwhile wins, and the reload's rows are dropped.
    void reload();
    bool reloading() const { return m_reloading; }
    // Whether rows were ever read: until then, no rows do not mean an empty project.
    bool rowsRead() const { return m_readStamp.has_value(); }
    // What a selection, a shown view or a changed setting asks for: the selected node's log,
    // usage, telemetry and changes are refreshed at once from the rows shown, and the rows are
    // reloaded; newer rows land later and the rest follows them. Never holds the main thread on
    // reading every row.
    void refresh();
    std::unique_ptr<Watch> watch();
    // Asks the lab to cancel the run on a pooled thread, then reloads. Returns at once: the
    // lab waits for the run's command to end, up to its grace when the command traps SIGTERM.
    // A run whose stop is still under way is not stopped again.
    void stop(const Run& run);

    const Node* selectedNode() const;
    Lineage lineage() const { return Lineage(*m_nodes, m_selection); }

    // Screenshot mode: staged values. No changes: they show as still being read.
    void preview(const std::optional<Changes>& changes);
    void preview(const std::vector<Usage>& usage);

    // The bytes of the run's src/telemetry.toml, read once per run (not while it is queued);
    // none for a file larger than a layout may be.
    std::optional<std::string> layoutFile(const Run& run);
    // Whether `run` may be compared with the selected run: another run with the same layout
    // file bytes, or neither with one.
    bool sharesLayout(const Run& run, const std::string& selectedRunID,
                      const std::optional<std::string>& layout);

    // The rows of the experiments in the graph (true) or the indented layout. The experiments,
    // runs and citations that get a row are moved into it.
    static std::vector<Node> layOut(std::vector<Experiment> experiments, std::vector<Run> runs,
                                    std::vector<Citation> citations, bool drawsGraph);
    // "path.to.key value" for the number of the run's result whose key is written first.
    static std::optional<std::string> resultSummary(const Run& run);
    // A node's changes key: its id, "/", and the commit of its latest result run or "worktree".
    static std::string changesKey(const Node& node);

    // Bumped whenever a changes read in flight must be dropped when it completes.
    std::uint64_t generation() const { return m_changesGeneration; }

signals:
    // The rows, or the layout they are laid out in, changed.
    void nodesChanged();
    void selectionChanged();
    void drawsGraphChanged();
    void logChanged();
    void logLinesChanged();
    void usageChanged();
    void telemetryChanged();
    void comparableChanged();
    void comparingChanged();
    void comparedChanged();
    void changesChanged();
    void changesFailureChanged();
    // A reload has landed and none follows it: the rows are as new as the store was when the
    // last refresh or reload was asked for.
    void reloaded();

private:
    void unwatch();
    void watchTurn(bool atOnce);
    // reload(), where the followed state was already refreshed from the rows shown.
    void reload(bool followed);
    // The stale runs failed, then the store's change stamp; throws what the store throws.
    std::pair<std::int64_t, std::int64_t> takeStamp();
    bool rowsOutdated(const std::pair<std::int64_t, std::int64_t>& stamp) const;
    // Rows that differ from the rows shown, or none; then the stamp and layout they were read at.
    void takeRows(std::shared_ptr<const std::vector<Node>> rows,
                  const std::pair<std::int64_t, std::int64_t>& stamp, bool drawsGraph);
    void refreshFollowed();
    QCoro::Task<> reloadRows(std::pair<std::int64_t, std::int64_t> stamp, bool drawsGraph);
    void stopFollowing();
    const Run* selectedRun() const;

    struct LogSource;

    // A run's telemetry as read so far. A large part not read yet goes to a pooled thread: a
    // finished run at the reader's limit takes several frames to read.
    struct TelemetryFeed {
        Telemetry read;
        std::uint64_t generation = 0;  // bumped whenever `read` starts over
        bool reading = false;          // a pooled read of this generation is under way
        bool landed = false;           // one landed since the feed was last taken in
        std::int64_t drawnPoints = -1; // the points the charts were last made of
        void startOver();
        // Whether points came since the charts were last made, which are now made of them.
        bool tookPoints();
    };
    // Unread parts at least this large are read on a pooled thread.
    static constexpr std::uintmax_t kPooledTelemetryBytes = 1 << 20;

    void refreshLog();
    void sampleUsage(double now);
    // Takes in what the run's telemetry file gained: true when the feed changed. A pooled read
    // lands through `refresh`, which takes it in.
    bool takeIn(TelemetryFeed& feed, const Run& run, void (ExperimentTree::*refresh)());
    QCoro::Task<> readTelemetry(TelemetryFeed& feed, std::filesystem::path file, bool finished,
                                void (ExperimentTree::*refresh)());
    void refreshTelemetry();
    void refreshComparable();
    void refreshCompared();
    void refreshChanges(double now);
    QCoro::Task<> readChanges(Experiment node, std::string key);
    QCoro::Task<> cancel(Run run);

    // Shared with a reload under way, which compares what it read with them; never changed,
    // only replaced.
    std::shared_ptr<const std::vector<Node>> m_nodes = std::make_shared<std::vector<Node>>();
    std::optional<std::string> m_selection;
    bool m_drawsGraph = true;
    std::vector<RunLog::Line> m_log;
    std::unique_ptr<LogSource> m_logSource; // what `m_log` was read from
    int m_logLines = kDefaultLogLines;
    std::vector<Usage> m_usage;
    Reader m_reader;
    std::optional<std::string> m_usageRun;
    struct Reading {
        double at = 0;
        double cpuSeconds = 0;
    };
    std::optional<Reading> m_lastReading;
    std::optional<TelemetryCharts> m_telemetry;
    std::optional<std::string> m_telemetryRun;
    TelemetryFeed m_telemetryRead;
    std::optional<TelemetryLayout> m_telemetryLayout;
    bool m_layoutWhileQueued = false; // the layout was loaded before the run had its code
    std::vector<Run> m_comparable;
    std::optional<std::string> m_comparing;
    std::optional<TelemetryCharts> m_compared;
    std::optional<std::string> m_comparedRun;
    TelemetryFeed m_comparedRead;
    std::map<std::string, std::optional<std::string>> m_layoutFiles;
    std::optional<Changes> m_changes;
    std::optional<std::string> m_changesFailure;
    std::optional<std::string> m_changesKey;
    double m_changesReadAt = kDistantPast;
    bool m_changesReading = false;
    std::uint64_t m_changesGeneration = 0;
    ChangesReader m_changesReader;
    // The runs whose cancel is under way: each holds a pooled thread for up to the grace.
    std::set<std::string> m_stopping;
    int m_watchers = 0;
    double m_refreshedAt = kDistantPast;
    // The store as the rows were last read from it, and their layout.
    std::optional<std::pair<std::int64_t, std::int64_t>> m_readStamp;
    bool m_readDrawsGraph = true;
    bool m_reloading = false;
    bool m_reloadAgain = false;
    // Bumped whenever rows are taken at once, so that a reload's older rows are dropped.
    std::uint64_t m_rowsGeneration = 0;
    const Lab m_lab;
    const std::shared_ptr<Clock> m_clock;
    std::shared_ptr<GPUReading> m_gpu;
};

} // namespace tollin
