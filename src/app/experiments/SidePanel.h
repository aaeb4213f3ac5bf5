#pragma once

#include "Paper.h"
#include "ShellState.h"
#include "TollinSettings.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace tollin {

class ExperimentTree;
class PreferenceStore;
class TabPill;

// The right-hand column of the conversation screen: a row of two tab pills, Experiments and
// Files, over the tab's panel. The tab is the preference "sidePanelTab", so it outlives the run
// and follows every other view that writes it.
class SidePanel : public QWidget {
    Q_OBJECT

public:
    enum class Tab { experiments, files };
    static QString rawValue(Tab tab);
    // The tab a stored text names; "experiments" for anything else.
    static Tab tabFromRawValue(const QString& raw);

    SidePanel(ExperimentTree& tree, std::vector<std::filesystem::path> folders, double width,
              std::function<void(RunTab)> expandRun, std::function<void(const Paper&)> openPaper,
              PreferenceStore& preferences, QWidget* parent = nullptr);

    Tab tab() const;
    // The width the host decides (the person drags it).
    void setPanelWidth(double width);

    TabPill* experimentsPill() const { return m_experimentsPill; }
    TabPill* filesPill() const { return m_filesPill; }
    // The person's tree layout (setting "experiments.tree"), handed to the experiments panel.
    void setTreeStyle(TollinSettings::Tree style);

    // The panel of the tab that is showing.
    QWidget* content() const { return m_content; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showTab();
    void countRows();

    QPointer<ExperimentTree> m_tree;
    std::vector<std::filesystem::path> m_folders;
    std::function<void(RunTab)> m_expandRun;
    std::function<void(const Paper&)> m_openPaper;
    PreferenceStore& m_preferences;

    TabPill* m_experimentsPill;
    TabPill* m_filesPill;
    QVBoxLayout* m_column;
    QWidget* m_content = nullptr;
    QWidget* m_experiments = nullptr;
    QWidget* m_files = nullptr;
    TollinSettings::Tree m_treeStyle = TollinSettings::Tree::graph;
    std::optional<Tab> m_shown;
};

} // namespace tollin
