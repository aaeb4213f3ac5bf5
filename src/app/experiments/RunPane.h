#pragma once

#include "ExperimentTree.h"
#include "ShellState.h"
#include "TollinSettings.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace tollin {

class ChangesSkeleton;
class ChangesView;
class ComparisonMenu;
class IconButton;
class PaletteText;
class RunLogView;
class RunTelemetryGrid;
class SidewaysScroll;
class TabPill;
class UsageChart;

// The run pane: a card over the conversation showing the selected node's latest run at full
// size: a header (title, status line, comparison menu, tab pills, Stop, close), the chosen tab's
// content (log, telemetry or changes) and, while the run runs, its three usage charts. It follows
// the tree's selection and keeps only the log's sideways offset. While shown it keeps 2,000 log
// lines and the tree watched.
class RunPane : public QWidget {
    Q_OBJECT

public:
    enum class Content { none, changes, telemetry, log };

    // What the pane shows for a node, its latest run and the tab.
    struct Shape {
        bool drawn = false;
        bool pills = false;
        bool telemetryPill = false;
        bool compare = false;
        bool stop = false;
        bool usage = false;
        bool changesStatus = false; // the status line tells the changes, not the run
        Content content = Content::none;
        bool operator==(const Shape&) const = default;
    };
    static Shape shapeFor(bool node, std::optional<Run::Status> run, bool telemetry, RunTab tab);

    // close: what the close button, Escape and the host's backdrop do.
    RunPane(ExperimentTree& tree, const TollinSettings& settings, std::function<void()> close,
            QWidget* parent = nullptr);
    ~RunPane() override;

    RunTab tab() const { return m_tab; }
    // The host's tab; a pill only asks for one (tabPicked).
    void setTab(RunTab tab);
    Shape shape() const { return m_shape; }

    // Escape: the host registers it where its window's keys reach it, and enables it while the
    // pane's flag is up and nothing above the pane takes keys.
    QAction* closeAction() const { return m_closeAction; }

    // The pieces, for the host and for tests.
    QString titleText() const;
    QStringList statusTexts() const;
    TabPill* logPill() const { return m_logPill; }
    TabPill* telemetryPill() const { return m_telemetryPill; }
    TabPill* changesPill() const { return m_changesPill; }
    QPushButton* stopButton() const { return m_stop; }
    IconButton* closeButton() const { return m_closeButton; }
    ComparisonMenu* comparisonMenu() const { return m_compare; }
    RunLogView* logView() const { return m_log; }
    ChangesView* changesView() const;
    RunTelemetryGrid* telemetryGrid() const;
    QWidget* currentContent() const;
    QWidget* usageRow() const { return m_usageRow; }
    const std::vector<UsageChart*>& usageCharts() const { return m_charts; }
    // The telemetry compared with, when a compared run is among those offered.
    std::optional<std::pair<int, int>> comparedNumbers() const;

signals:
    void tabPicked(RunTab tab);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gives the watch and the long log back once the event loop is back.
    void letGo();
    void refresh();
    void refreshStatus();
    void refreshContent();
    void refreshTelemetry();
    const Run* run() const;
    // Shows the tree's log lines, those of the selected node's latest run.
    void showLog();

    QPointer<ExperimentTree> m_tree;
    TollinSettings m_settings;
    std::function<void()> m_close;
    RunTab m_tab = RunTab::log;
    Shape m_shape;
    std::unique_ptr<ExperimentTree::Watch> m_watch;
    std::optional<std::string> m_logRun; // the run whose log the log view shows

    QAction* m_closeAction;
    SidewaysScroll* m_sideways;
    QWidget* m_title;
    QWidget* m_status;
    ComparisonMenu* m_compare;
    TabPill* m_logPill;
    TabPill* m_telemetryPill;
    TabPill* m_changesPill;
    QPushButton* m_stop;
    IconButton* m_closeButton;
    QStackedLayout* m_body;
    RunLogView* m_log;
    QPointer<ChangesView> m_changes;
    QPointer<RunTelemetryGrid> m_telemetry;
    std::optional<std::string> m_telemetryRun; // the run whose charts the grid shows
    ChangesSkeleton* m_skeleton;
    PaletteText* m_failure;
    QWidget* m_usageRow;
    std::vector<UsageChart*> m_charts;
    QTimer* m_clock;
};

} // namespace tollin
