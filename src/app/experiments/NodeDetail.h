#pragma once

#include "ExperimentTree.h"
#include "Paper.h"
#include "ShellState.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tollin {

class ChangesCard;
class ChangesCardSkeleton;
class RunTail;
class TelemetryCard;

// One paper a node cites: its title (two lines at most) over the reason (three at most). The
// whole row is a button that opens the paper.
class CitationRow : public QAbstractButton {
    Q_OBJECT

public:
    CitationRow(Citation citation, std::function<void()> open, QWidget* parent = nullptr);

    const Citation& citation() const { return m_citation; }
    bool hovered() const { return m_hovered; }
    // The lines drawn at a width: the title's, then the reason's.
    std::pair<QStringList, QStringList> lines(double width) const;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Citation m_citation;
    bool m_hovered = false;
};

// One run of a node: number, status words, result summary and, while it is live, "Stop".
class RunLine : public QWidget {
    Q_OBJECT

public:
    RunLine(const Run& run, std::function<void()> cancel, QWidget* parent = nullptr);

    // The same run read again: the line shows its new status, summary and Stop in place.
    void setRun(const Run& run);
    const Run& run() const { return m_run; }

    QLabel* status() const { return m_status; }
    QLabel* summary() const { return m_summary; }
    // None unless the run is queued or running.
    QPushButton* stopButton() const { return m_stop; }

private:
    Run m_run;
    std::function<void()> m_cancel;
    QHBoxLayout* m_row;
    QLabel* m_number;
    QLabel* m_status;
    QLabel* m_summary = nullptr;
    QPushButton* m_stop = nullptr;
};

// The selected node's detail under the experiment list: what it is, the papers it cites, its
// run command, its runs with the latest run's card and telemetry, and its changes.
class NodeDetail : public QWidget {
    Q_OBJECT

public:
    struct Values {
        ExperimentTree::Node node;
        std::vector<RunLog::Line> log;
        std::vector<ExperimentTree::Usage> usage;
        std::optional<TelemetryCharts> telemetry;
        std::optional<Changes> changes;
        std::optional<std::string> changesFailure;
        std::filesystem::path worktree;
        bool operator==(const Values&) const = default;
    };
    struct Actions {
        std::function<void(RunTab)> expand;
        std::function<void(const Paper&)> openPaper;
        std::function<void(const Run&)> cancel;
    };

    NodeDetail(Values values, Actions actions, QWidget* parent = nullptr);

    // New values from the tree: what changed is shown; equal values change nothing. The same
    // node read again keeps its widgets (a selection in its texts, the row under the pointer)
    // and updates them; another node builds the detail afresh.
    void setValues(Values values);
    const Values& values() const { return m_values; }

    // The sections' labels in order, as shown ("PAPERS", "RUN COMMAND", …), for tests.
    QStringList sectionTitles() const;
    const std::vector<RunLine*>& runLines() const { return m_runLines; }
    const std::vector<CitationRow*>& citationRows() const { return m_citationRows; }
    RunTail* runTail() const { return m_runTail; }
    TelemetryCard* telemetryCard() const { return m_telemetryCard; }
    ChangesCard* changesCard() const { return m_changesCard; }
    ChangesCardSkeleton* changesSkeleton() const { return m_skeleton; }
    QLabel* changesFailure() const { return m_failure; }
    QLabel* notRunYet() const { return m_notRun; }
    // How many times the whole detail was built: once per node (and per appearance).
    int builds() const { return m_builds; }
    // The clock the run's elapsed time is read from, kept for every run card built from now on;
    // tests fix it.
    void setClock(std::function<double()> now);

protected:
    void changeEvent(QEvent* event) override;

private:
    // The sections in the order they stand; one that does not apply is left out.
    enum Section { header, notes, papers, command, notRun, runs, log, telemetry, changes, count };

    void build();
    void clear();
    // Brings the sections to `m_values`; `old` is what they show now, none when there are none.
    void update(const Values* old);
    void updateHeader();
    void updateCitations();
    void updateRuns();
    void updateChanges(const Values* old);
    void place(Section section, QWidget* widget, const QString& title = {});
    void drop(Section section);
    QWidget* fact(const QString& label, QWidget* content, bool flush = false);
    static QWidget* inset(QWidget* content);

    // How far a citation row's highlight reaches beyond the texts.
    static constexpr int textInset = 6;

    Values m_values;
    Actions m_actions;
    QVBoxLayout* m_column;
    std::array<QWidget*, count> m_placed{};
    std::array<QString, count> m_titles;
    QLabel* m_title = nullptr;
    QLabel* m_branch = nullptr;
    QLabel* m_notes = nullptr;
    QLabel* m_command = nullptr;
    QVBoxLayout* m_citationList = nullptr;
    QVBoxLayout* m_runList = nullptr;
    std::vector<RunLine*> m_runLines;
    std::vector<CitationRow*> m_citationRows;
    RunTail* m_runTail = nullptr;
    TelemetryCard* m_telemetryCard = nullptr;
    ChangesCard* m_changesCard = nullptr;
    ChangesCardSkeleton* m_skeleton = nullptr;
    QLabel* m_failure = nullptr;
    QLabel* m_notRun = nullptr;
    std::function<double()> m_clock;
    int m_builds = 0;
};

} // namespace tollin
