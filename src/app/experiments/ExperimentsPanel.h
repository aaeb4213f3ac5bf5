#pragma once

#include "ExperimentTree.h"
#include "Paper.h"
#include "ShellState.h"
#include "TollinSettings.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QScrollArea;

namespace tollin {

class NodeDetail;
class NodeRowView;
class PaneResizeHandle;
class PreferenceStore;

// The side panel's experiments tab: the tree's rows and, while a node is selected, the list at
// the person's chosen height over a handle and the node's detail. It keeps the tree fresh while
// it is on screen and keeps the selection in view when it is changed from elsewhere; a click in
// the list itself never moves the list.
class ExperimentsPanel : public QWidget {
    Q_OBJECT

public:
    ExperimentsPanel(ExperimentTree& tree, std::function<void(RunTab)> expand,
                     std::function<void(const Paper&)> openPaper, PreferenceStore& preferences,
                     QWidget* parent = nullptr);
    ~ExperimentsPanel() override;

    // The person's layout choice (setting "experiments.tree"); the tree lays itself out again.
    void setStyle(TollinSettings::Tree style);
    TollinSettings::Tree style() const { return m_style; }

    // A click on a row: selects the node and reads the tree at once.
    void select(const std::string& id);

    NodeRowView* list() const { return m_list; }
    // None while no node is selected.
    NodeDetail* detail() const { return m_detail; }
    QWidget* separator() const { return m_separator; }
    PaneResizeHandle* handle() const { return m_handle; }
    QLabel* emptyText() const { return m_empty; }
    QScrollArea* detailScroll() const { return m_detailScroll; }
    const std::optional<std::string>& picked() const { return m_picked; }
    bool watching() const { return m_watch != nullptr; }

    static constexpr double standardListHeight = 260;
    static constexpr double lowestList = 84;
    static constexpr double highestList = 640;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void selectionChanged();
    void scrollTo(const std::optional<std::string>& id);
    bool hasRow(const std::string& id) const;
    void centreLanded();
    void placeHandle();
    void setListHeight(double height);

    QPointer<ExperimentTree> m_tree;
    std::function<void(RunTab)> m_expand;
    std::function<void(const Paper&)> m_openPaper;
    PreferenceStore& m_preferences;
    TollinSettings::Tree m_style = TollinSettings::Tree::graph;
    std::optional<std::string> m_picked;
    std::optional<std::string> m_centreOnLanding;
    bool m_appeared = false;
    std::unique_ptr<ExperimentTree::Watch> m_watch;

    QLabel* m_empty;
    NodeRowView* m_list;
    QWidget* m_separator;
    PaneResizeHandle* m_handle;
    QScrollArea* m_detailScroll;
    NodeDetail* m_detail = nullptr;
};

} // namespace tollin
