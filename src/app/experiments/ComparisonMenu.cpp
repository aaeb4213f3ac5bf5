#include "ComparisonMenu.h"

#include "ActionText.h"
#include "Elision.h"
#include "IconButton.h"
#include "NodeRows.h"
#include "Palette.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>

namespace tollin {

namespace {

QFont labelFont()
{
    return systemFont(12, QFont::Medium);
}

// A project may hold hundreds of runs with the same telemetry.toml. Left to Fusion, a menu taller
// than the screen is laid out in columns side by side, which run past the screen's right edge
// where their runs cannot be picked; this one is as tall as the screen lets it be and scrolls.
class ScrollingMenuStyle : public QProxyStyle {
public:
    ScrollingMenuStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

} // namespace

ComparisonMenu::ComparisonMenu(ExperimentTree& tree, QWidget* parent)
    : QToolButton(parent), m_tree(&tree), m_menu(new QMenu(this))
{
    setPopupMode(QToolButton::InstantPopup);
    auto* style = new ScrollingMenuStyle;
    style->setParent(m_menu);
    m_menu->setStyle(style);
    setMenu(m_menu);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    connect(&tree, &ExperimentTree::comparableChanged, this, &ComparisonMenu::refresh);
    connect(&tree, &ExperimentTree::comparingChanged, this, &ComparisonMenu::refresh);
    connect(&tree, &ExperimentTree::nodesChanged, this, &ComparisonMenu::refresh);
    refresh();
}

const Run* ComparisonMenu::picked(const std::vector<Run>& comparable,
                                  const std::optional<std::string>& comparing)
{
    if (!comparing)
        return nullptr;
    for (const Run& run : comparable)
        if (run.id == *comparing)
            return &run;
    return nullptr;
}

const Run* ComparisonMenu::picked(const ExperimentTree& tree)
{
    return picked(tree.comparable(), tree.comparing());
}

QString ComparisonMenu::nodeTitle(const Nodes& nodes, const Run& run)
{
    for (const ExperimentTree::Node& node : nodes)
        if (node.experiment.id == run.experimentID)
            // One line: a menu takes what follows a tab for the item's shortcut.
            return oneLine(QString::fromStdString(node.experiment.title));
    return QStringLiteral("archived node");
}

std::vector<ComparisonMenu::Item> ComparisonMenu::items(const std::vector<Run>& comparable,
                                                        const std::optional<std::string>& comparing,
                                                        const Nodes& nodes)
{
    std::vector<Item> items;
    for (const Run& run : comparable)
        // The run's status words as its heading has them: how an ended run exited too.
        items.push_back({run.id,
                         "#" + QString::number(run.number) + "  " + nodeTitle(nodes, run) +
                             QString::fromUtf8(" \u00b7 ") + runStatusText(run),
                         comparing == run.id});
    return items;
}

QString ComparisonMenu::labelFor(const Run* picked)
{
    return picked ? "Against #" + QString::number(picked->number) : QStringLiteral("Compare");
}

QString ComparisonMenu::labelText() const
{
    return labelFor(m_tree ? picked(*m_tree) : nullptr);
}

void ComparisonMenu::toggle(const std::string& run, bool on)
{
    if (!m_tree)
        return;
    if (on)
        m_tree->setComparing(run);
    else if (m_tree->comparing() == run)
        m_tree->setComparing(std::nullopt);
}

void ComparisonMenu::refresh()
{
    std::vector<Item> shown;
    if (m_tree)
        shown = items(m_tree->comparable(), m_tree->comparing(), m_tree->nodes());
    // The rows change whenever a node or a run does, often while the menu is open: items made
    // again for the same runs would take away the one under the pointer or the keys, and a
    // click or Return would pick nothing.
    if (m_tree && shown == m_items) {
        refreshLabel();
        return;
    }
    m_items = shown;
    // A toggle's own signal may have brought us here: its action goes once that signal is done.
    for (QAction* action : m_menu->actions()) {
        m_menu->removeAction(action);
        action->deleteLater();
    }
    if (!m_tree)
        return;
    if (picked(*m_tree)) {
        connect(m_menu->addAction(QStringLiteral("Stop comparing")), &QAction::triggered, this,
                [this] {
                    if (m_tree)
                        m_tree->setComparing(std::nullopt);
                });
        m_menu->addSeparator();
    }
    for (const Item& item : m_items) {
        QAction* action = m_menu->addAction(actionText(item.title));
        action->setCheckable(true);
        action->setChecked(item.checked);
        connect(action, &QAction::toggled, this,
                [this, run = item.run](bool on) { toggle(run, on); });
    }
    refreshLabel();
}

void ComparisonMenu::refreshLabel()
{
    const bool none = m_tree->comparable().empty();
    setEnabled(!none);
    setToolTip(none ? QStringLiteral("No other run brought the same telemetry.toml")
                    : QStringLiteral("Draw another run's telemetry under this one's"));
    updateGeometry();
    update();
}

QSize ComparisonMenu::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    return {int(std::ceil(8 + metrics.horizontalAdvance(labelText()) + 4 + 9 + 8)), 26};
}

void ComparisonMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, Palette::line());
    }
    const bool strong = (m_tree && picked(*m_tree)) || m_hovered;
    const QColor colour = strong ? Palette::ink() : Palette::muted();
    painter.setFont(labelFont());
    painter.setPen(colour);
    const QFontMetricsF metrics(labelFont());
    const QString text = labelText();
    painter.drawText(QRectF(8, 0, metrics.horizontalAdvance(text) + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    drawSymbol(painter, QStringLiteral("chevron.down"), colour,
               QRectF(8 + metrics.horizontalAdvance(text) + 4, (height() - 10) / 2.0, 10, 10), 8);
}

void ComparisonMenu::enterEvent(QEnterEvent* event)
{
    QToolButton::enterEvent(event);
    m_hovered = true;
    update();
}

void ComparisonMenu::leaveEvent(QEvent* event)
{
    QToolButton::leaveEvent(event);
    m_hovered = false;
    update();
}

} // namespace tollin
