#pragma once

#include "ExperimentTree.h"

#include <QPointer>
#include <QToolButton>

#include <optional>
#include <string>
#include <vector>

namespace tollin {

// The pane header's pick of another run whose telemetry is drawn under the shown run's: a label
// ("Compare" or "Against #n") over a menu of the runs that brought the same telemetry.toml.
class ComparisonMenu : public QToolButton {
    Q_OBJECT

public:
    // One toggle of the menu.
    struct Item {
        std::string run; // the run's id
        QString title;   // "#4  Warmup · succeeded"
        bool checked = false;
        bool operator==(const Item&) const = default;
    };

    explicit ComparisonMenu(ExperimentTree& tree, QWidget* parent = nullptr);

    using Nodes = std::vector<ExperimentTree::Node>;

    // The compared run among those offered; none when nothing is compared or the run is gone.
    static const Run* picked(const std::vector<Run>& comparable,
                             const std::optional<std::string>& comparing);
    static const Run* picked(const ExperimentTree& tree);
    // The items after "Stop comparing" and its divider, which come first while a run is picked.
    static std::vector<Item> items(const std::vector<Run>& comparable,
                                   const std::optional<std::string>& comparing, const Nodes& nodes);
    // The title of the run's node, or "archived node" when the tree no longer has it.
    static QString nodeTitle(const Nodes& nodes, const Run& run);
    // "Against #4" while a run is picked, else "Compare".
    static QString labelFor(const Run* picked);

    QString labelText() const;
    bool isHovered() const { return m_hovered; }
    // Picks the run (on) or ends the comparison (off), as the menu's toggles do.
    void toggle(const std::string& run, bool on);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();
    // The enabling, help and label of the menu as the list stands.
    void refreshLabel();

    QPointer<ExperimentTree> m_tree;
    QMenu* m_menu;
    std::vector<Item> m_items; // the toggles the menu holds
    bool m_hovered = false;
};

} // namespace tollin
