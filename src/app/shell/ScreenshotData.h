#pragma once

#include "Experiment.h"
#include "Paper.h"
#include "TranscriptItem.h"

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

class ProjectStore;
struct Project;

// The fixed demo data of the screenshot mode: two projects, two conversations with one stored
// transcript, an experiment tree (or the deep lineage tree) with runs and citations, three saved
// papers, and for each demo run a folder with its log, line times, telemetry and chart layout.

// Seeds the store when the screenshot mode is on and the store holds no project; otherwise, and
// on any failure, writes nothing more. Reports nothing.
void seedScreenshotData(ProjectStore& store);
// The same for a given scene, whatever the launch arguments say.
void seedScreenshotData(ProjectStore& store, const std::string& scene);

// The folder that holds the demo run folders: $XDG_RUNTIME_DIR when it is a private folder of
// ours, else "vandrel-tollin-<uid>" in the temporary folder, made with mode 0700. Run folders are
// written there rather than straight into a shared temporary folder, where another user could
// plant a link under the fixed names. Throws std::filesystem::filesystem_error when the folder is
// a link, is not ours, or is open to others.
std::filesystem::path screenshotRunsFolder();
// "tollin-screenshot-<slug>" in that folder, made when missing; an existing entry of that name
// must be a real folder of ours. Throws std::filesystem::filesystem_error.
std::filesystem::path screenshotRunFolder(const std::filesystem::path& runsFolder,
                                          const std::string& slug);

// The demo runs in flight have no supervisor, so the lab would fail them as dead once they are
// past the grace. The application keeps one of these for its lifetime in the screenshot mode: it
// holds supervisor.lock of every queued or running run whose folder is a demo run folder, which
// is what tells the lab a run is alive.
class ScreenshotRunLocks {
public:
    explicit ScreenshotRunLocks(ProjectStore& store);
    ~ScreenshotRunLocks();
    ScreenshotRunLocks(const ScreenshotRunLocks&) = delete;
    ScreenshotRunLocks& operator=(const ScreenshotRunLocks&) = delete;

    std::size_t count() const { return m_locks.size(); }

private:
    std::vector<int> m_locks;
};

// The transcript stored for the first conversation: 200 generated items for the scenes "long"
// and "search-open", else the eval-suite conversation.
std::vector<TranscriptItem> screenshotTranscript(const std::optional<std::string>& scene);
// The eval-suite conversation; its turn ended at `now` (seconds since 2001).
std::vector<TranscriptItem> evalSuiteTranscript(double now);

// The three demo papers, in order: DPO, attention, scaling laws.
const std::vector<Paper>& screenshotPapers();

// The text of a demo paper's pages, and the PDF made of them that the seeding keeps in the papers
// folder for the first paper the library lists. Throws std::filesystem::filesystem_error.
QStringList screenshotPaperPages(const Paper& paper);
void seedScreenshotPaperFile(ProjectStore& store);

// The 40-entry training log of a demo run (41 lines: entry 30 carries a warning line).
std::string screenshotRunLog();
// One telemetry line of a demo run at step `step` with a loss offset.
std::string telemetryLine(std::int64_t step, double offset);
// The lines of every step from first up to and including last, stride apart.
std::vector<std::string> telemetryLines(std::int64_t first, std::int64_t last, std::int64_t stride,
                                        double offset);
// The loss offset of a demo node: baseline 0.19, lr-2e-5 0.13, lr-3e-5 0.08, else 0.
double telemetryOffset(const std::string& slug);
// The chart layout written into each demo run's "src" folder.
std::string screenshotTelemetryLayout();

// The demo experiment tree of the first project: six nodes, five runs, three citations. Throws
// the first error met; what was written before stays.
void seedExperimentTree(ProjectStore& store, const Project& project,
                        const std::filesystem::path& runsFolder);
// The 43-node lineage tree of the first project, written instead of the demo tree for the scene
// "lineage". Throws the first error met.
void seedLineageTree(ProjectStore& store, const Project& project,
                     const std::filesystem::path& runsFolder);
// One run of a demo node with its folder and files; nothing when no node has the slug.
void seedRun(const std::string& slug, Run::Status status, std::optional<std::int32_t> exitCode,
             const std::optional<std::string>& result,
             const std::map<std::string, Experiment>& nodes, ProjectStore& store,
             const std::filesystem::path& runsFolder);

// The lineage outline: one line per node, indented two spaces per level, with an optional
// marker: "!" its run failed, "~" it is running, "-" it has no run.
const std::string& lineageOutline();

} // namespace tollin
