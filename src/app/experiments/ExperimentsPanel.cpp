/*
 * Shows a project's experiments as a list of rows and, below it, the selected node's detail. The
 * tree's change signals lead to refresh(), which reads the state anew from the tree and the
 * preference store, so the widgets are a picture of those two. A dragged list height goes into the
 * store and comes back through its change signal. m_picked records the selection the list has
 * already dealt with, which tells a click here from a change made elsewhere, and m_centreOnLanding
 * holds an id whose row has not arrived yet.
 */
#include "ExperimentsPanel.h"

#include "Hairline.h"
#include "NodeDetail.h"
#include "NodeRowView.h"
#include "Palette.h"
#include "PaneResizeHandle.h"
#include "PreferenceStore.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tollin {

ExperimentsPanel::ExperimentsPanel(ExperimentTree& tree, std::function<void(RunTab)> expand,
                                   std::function<void(const Paper&)> openPaper,
                                   PreferenceStore& preferences, QWidget* parent)
    : QWidget(parent), m_tree(&tree), m_expand(std::move(expand)),
      m_openPaper(std::move(openPaper)), m_preferences(preferences),
      m_empty(new QLabel(QStringLiteral("No experiments yet. Ask the agent for a baseline."))),
      m_list(new NodeRowView), m_separator(new Hairline),
      m_handle(new PaneResizeHandle(preferences.experimentListHeight(), PaneResizeHandle::Side::top,
                                    lowestList, highestList, standardListHeight, this)),
      m_detailScroll(new QScrollArea)
{
    setObjectName(QStringLiteral("ExperimentsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setFont(systemFont(13));
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(16, 0, 16, 0);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_empty);
    column->addWidget(m_list, 1);
    column->addWidget(m_separator);
    m_detailScroll->setFrameShape(QFrame::NoFrame);
    m_detailScroll->setWidgetResizable(true);
    m_detailScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detailScroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_detailScroll, 1);
    // Kept as the last item: refresh() reaches this stretch as count() - 1 and gives it weight
    // while the project has no nodes.
    column->addStretch(0);

    connect(m_list, &NodeRowView::clicked, this, &ExperimentsPanel::select);
    // The layout moves the line once the list has its new height, after the handle that set it
    // was placed: the handle follows the line's own moves, or it stays where the line was.
    m_separator->installEventFilter(this);
    connect(m_handle, &PaneResizeHandle::sizeChanged, this, &ExperimentsPanel::setListHeight);
    connect(&m_preferences, &PreferenceStore::experimentListHeightChanged, this, [this] {
        m_handle->setSize(m_preferences.experimentListHeight());
        refresh();
    });
    for (auto changed : {&ExperimentTree::nodesChanged, &ExperimentTree::drawsGraphChanged,
                         &ExperimentTree::logChanged, &ExperimentTree::usageChanged,
                         &ExperimentTree::telemetryChanged, &ExperimentTree::changesChanged,
                         &ExperimentTree::changesFailureChanged})
        connect(&tree, changed, this, &ExperimentsPanel::refresh);
    connect(&tree, &ExperimentTree::selectionChanged, this, &ExperimentsPanel::selectionChanged);
    // Connected after refresh() on the same signal: Qt runs slots in the order they were
    // connected, so the list has the new rows when centreLanded() looks for one.
    connect(&tree, &ExperimentTree::nodesChanged, this, &ExperimentsPanel::centreLanded);
    refresh();
}

ExperimentsPanel::~ExperimentsPanel() = default;

void ExperimentsPanel::setStyle(TollinSettings::Tree style)
{
    m_style = style;
    // Without a tree the style is just kept. With one, the rows change when drawsGraphChanged
    // brings refresh().
    if (m_tree)
        m_tree->setDrawsGraph(style == TollinSettings::Tree::graph);
}

void ExperimentsPanel::select(const std::string& id)
{
    // Set before the tree is told: when setSelection() signals the change, selectionChanged()
    // finds the selection equal to m_picked and leaves the list where it is.
    m_picked = id;
    m_centreOnLanding.reset();
    if (!m_tree)
        return;
    m_tree->setSelection(id);
    m_tree->refresh();
    refresh();
}

void ExperimentsPanel::selectionChanged()
{
    refresh();
    // Before the first showing nothing is scrolled; showEvent() centres the selection then.
    if (m_tree && m_appeared && m_tree->selection() != m_picked)
        scrollTo(m_tree->selection());
}

void ExperimentsPanel::scrollTo(const std::optional<std::string>& id)
{
    m_picked = id;
    m_centreOnLanding.reset();
    if (!id)
        return;
    // Without a row yet, the id waits for centreLanded(), which tries again when nodes change or
    // the panel is shown.
    if (!hasRow(*id))
        m_centreOnLanding = id;
    // After the list has taken its new height: the row is centred in the list as it is shown.
    QTimer::singleShot(0, m_list, [list = QPointer<NodeRowView>(m_list), id = *id] {
        if (list)
            list->centre(id);
    });
}

bool ExperimentsPanel::hasRow(const std::string& id) const
{
    // The list's rows: a hidden panel's list keeps the rows it last showed.
    return m_list->rowOf(id).has_value();
}

// The waiting id is moved out with std::exchange before the call: scrollTo() takes a reference and
// resets m_centreOnLanding, so passing the member itself would empty the id halfway through.
void ExperimentsPanel::centreLanded()
{
    // A row selected elsewhere before the list held it is centred once it does, unless another
    // selection came meanwhile.
    if (m_centreOnLanding && m_tree && m_tree->selection() == m_centreOnLanding &&
        hasRow(*m_centreOnLanding))
        scrollTo(std::exchange(m_centreOnLanding, std::nullopt));
}

void ExperimentsPanel::setListHeight(double height)
{
    // Nothing is resized here: refresh() reads the height from the store, and the store's change
    // signal runs it.
    m_preferences.setExperimentListHeight(height);
}

void ExperimentsPanel::refresh()
{
    // A hidden panel (the files tab, a window going away) is brought up to date when shown.
    if (!m_tree || (m_appeared && !isVisible()))
        return;
    const ExperimentTree& tree = *m_tree;
    const bool empty = tree.nodes().empty();
    // Until the first rows land the project is not known to be empty.
    m_empty->setVisible(empty && tree.rowsRead());
    m_list->setVisible(!empty);
    // In the layout the rows were laid out in: a new layout shows with its rows.
    m_list->setRows(tree.sharedNodes(), tree.selection(), tree.rowsDrawGraph());

    const ExperimentTree::Node* node = empty ? nullptr : tree.selectedNode();
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (!node) {
        // Undoes the setFixedHeight() of an earlier selection, which pins both minimum and
        // maximum; otherwise the list could not fill the panel.
        m_list->setMinimumHeight(0);
        m_list->setMaximumHeight(QWIDGETSIZE_MAX);
        column->setStretchFactor(m_list, 1);
        m_separator->hide();
        m_handle->hide();
        m_detailScroll->hide();
        if (m_detail) {
            m_detailScroll->takeWidget();
            // takeWidget() hands back ownership, so the detail is deleted here, and later rather
            // than at once because this refresh may have been reached from one of its own
            // callbacks.
            m_detail->deleteLater();
            m_detail = nullptr;
        }
        // The empty text stands at the top.
        column->setStretch(column->count() - 1, empty ? 1 : 0);
        return;
    }
    column->setStretch(column->count() - 1, 0);
    // Whole pixels for the widget: a stored 260.5 gives 261.
    const int height = static_cast<int>(std::lround(m_preferences.experimentListHeight()));
    m_list->setFixedHeight(height);
    column->setStretchFactor(m_list, 0);
    m_separator->show();
    m_detailScroll->show();
    m_handle->show();
    // The handle lies outside the layout and overlaps its neighbours, so it must be stacked on top
    // to get the mouse.
    m_handle->raise();

    NodeDetail::Values values{*node,
                              tree.log(),
                              tree.usage(),
                              tree.telemetry(),
                              tree.changes(),
                              tree.changesFailure(),
                              tree.lab().worktree(node->experiment)};
    // An open detail takes new values in place, so the scroll area keeps the same widget.
    if (m_detail) {
        m_detail->setValues(std::move(values));
    } else {
        m_detail = new NodeDetail(
            std::move(values),
            {m_expand, m_openPaper, [tree = QPointer<ExperimentTree>(m_tree)](const Run& run) {
                 if (tree)
                     tree->stop(run);
             }});
        m_detailScroll->setWidget(m_detail);
    }
    // The separator may still be at its old position here; its later move reaches eventFilter(),
    // which places the handle again.
    placeHandle();
}

void ExperimentsPanel::placeHandle()
{
    // Over the separator, taking no room in the layout.
    const int thickness = PaneResizeHandle::thickness;
    m_handle->setGeometry(0, m_separator->y() - thickness / 2, width(), thickness);
}

void ExperimentsPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // refresh() skipped the changes that came while hidden, so the rows are read before
    // centreLanded() looks for a waiting one.
    refresh();
    centreLanded();
    if (m_tree && !m_watch)
        m_watch = m_tree->watch();
    if (!m_appeared) {
        m_appeared = true;
        if (m_tree) {
            // Hands the tree the style held so far, so the default reaches it even if setStyle()
            // was not called before.
            setStyle(m_style);
            scrollTo(m_tree->selection());
        }
    }
}

void ExperimentsPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_watch.reset();
}

void ExperimentsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Runs after the layout has settled. The handle needs the new width even when the separator
    // keeps its position and so sends no move.
    QTimer::singleShot(0, this, [this] { placeHandle(); });
}

bool ExperimentsPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_separator && event->type() == QEvent::Move)
        placeHandle();
    return QWidget::eventFilter(watched, event);
}

void ExperimentsPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QPalette colours = m_empty->palette();
    // Compared first because setPalette() asks for another repaint: set on each paint, it could
    // keep the panel painting without end. Checking here lets the text follow a changed palette.
    if (colours.color(QPalette::WindowText) != Palette::muted()) {
        colours.setColor(QPalette::WindowText, Palette::muted());
        m_empty->setPalette(colours);
    }
}

} // namespace tollin
