/*
 * Builds and drives the pane for an ExperimentTree's selected node: a header with title, status
 * line, tab pills and buttons, a stacked body for log, telemetry or changes, and a strip of usage
 * charts. Tree signals and tab changes lead to refresh(), which boils the tree's state down to one
 * Shape with shapeFor() and sets visibility, status line and body from it. New log lines, usage
 * samples and comparison changes take shorter paths that rely on the Shape of the last refresh()
 * or need none. From being shown until it is hidden or destroyed, the pane holds a watch on the
 * tree and asks it for a longer log.
 */
#include "RunPane.h"

#include "ButtonStyles.h"
#include "ChangesView.h"
#include "ComparisonMenu.h"
#include "Elision.h"
#include "Hairline.h"
#include "IconButton.h"
#include "NodeRows.h"
#include "Palette.h"
#include "RunCard.h"
#include "RunLogView.h"
#include "RunTelemetryGrid.h"
#include "SettingsStore.h"
#include "StatStrip.h"
#include "TabPill.h"
#include "Time.h"
#include "Typography.h"
#include "UsageChart.h"

#include <QAction>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>

#include <cmath>

namespace tollin {

namespace {

// Shared by the mask in resizeEvent() and the outline in paintEvent(): with two different radii
// the mask would cut into the outline or leave bare corners outside it.
constexpr double cornerRadius = 12;
// The typographic minus sign, not the hyphen, set before the count of removed lines.
const QChar minus(0x2212);

QString fromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

// The line under the title: texts (and a run's dot) in the monospaced font at 11, side by side.
class StatusLine : public QWidget {
public:
    explicit StatusLine(QFont font = monospacedFont(11)) : m_font(std::move(font)) {}

    // A dot piece ignores its text and takes a fixed 8 pixels of the line; a text piece takes the
    // advance of its text.
    struct Piece {
        QString text;
        // A function rather than a colour: it is called on every paint, so the pieces follow a
        // change of appearance without being set again.
        QColor (*colour)(Appearance) = &Palette::faint;
        // Ignored for the first piece, which starts at the left edge.
        double gap = 12; // before the piece
        bool dot = false;
    };

    void setPieces(std::vector<Piece> pieces)
    {
        // The texts (a title or a branch the agent named) are drawn on the line's one line.
        for (Piece& piece : pieces)
            piece.text = oneLine(std::move(piece.text));
        m_pieces = std::move(pieces);
        // The size hint depends on the pieces, so the layout has to ask for it again; update()
        // alone would repaint within the old size.
        updateGeometry();
        update();
    }
    // Dots are left out, so a position in this list is not a position in m_pieces.
    QStringList texts() const
    {
        QStringList texts;
        for (const Piece& piece : m_pieces)
            if (!piece.dot)
                texts << piece.text;
        return texts;
    }
    // Adds up gaps and widths by the same rules as paintEvent() moves x. A dot, then "#3" with a
    // gap of 8, gives 8 + 8 + the advance of "#3". If the two disagree, the last piece is cut
    // although there is space, or space is left over.
    QSize sizeHint() const override
    {
        // A title from an agent may run to megabytes: a piece is measured only as far as all the
        // screens are wide, which is as wide as the line can ever show.
        const QFontMetricsF metrics(m_font);
        const int screens = screen()->virtualGeometry().width();
        double width = 0;
        for (std::size_t i = 0; i < m_pieces.size(); ++i)
            width += (i ? m_pieces[i].gap : 0) +
                     (m_pieces[i].dot ? 8
                                      : metrics.horizontalAdvance(elisionPart(
                                            m_pieces[i].text, screens, Qt::ElideRight)));
        return {int(std::ceil(width)), int(std::ceil(metrics.height()))};
    }
    // A minimum width of 0 lets the header squeeze the line below its text, which paintEvent()
    // then elides; otherwise a long title would set the pane's minimum width.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFontMetricsF metrics(m_font);
        painter.setFont(m_font);
        // Centres the font's line in the widget and goes down to its baseline: height 20, font
        // height 14 and ascent 11 give 3 + 11 = 14.
        const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        double x = 0;
        for (std::size_t i = 0; i < m_pieces.size(); ++i) {
            const Piece& piece = m_pieces[i];
            x += i ? piece.gap : 0;
            if (piece.dot) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(piece.colour(currentAppearance()));
                // A circle 7 pixels wide in the middle of its 8-pixel slot, half a pixel free on
                // either side.
                painter.drawEllipse(QPointF(x + 4, height() / 2.0), 3.5, 3.5);
                x += 8;
                continue;
            }
            painter.setPen(piece.colour(currentAppearance()));
            // Only what can show is shaped; a cut part still reaches past the edge, as the whole
            // piece would, so the pieces after it stay out of sight.
            const double room = std::max(0.0, width() - x);
            const QString part = elisionPart(piece.text, room, Qt::ElideRight);
            painter.drawText(QPointF(x, baseline), metrics.elidedText(part, Qt::ElideRight, room));
            x += metrics.horizontalAdvance(part);
        }
    }

private:
    QFont m_font;
    std::vector<Piece> m_pieces;
};

// Returns the palette function itself, not a colour, as Piece::colour wants it. The return after
// the switch answers for a value that is none of the enumerators.
QColor (*statusColour(Run::Status status))(Appearance)
{
    switch (status) {
    case Run::Status::queued:
    case Run::Status::running:
        return &Palette::live;
    case Run::Status::failed:
        return &Palette::failed;
    case Run::Status::succeeded:
    case Run::Status::cancelled:
        return &Palette::muted;
    }
    return &Palette::muted;
}

} // namespace

// Depends on its arguments alone, so each combination can be worked out by hand. A running run
// without telemetry, on the telemetry tab: pills, Stop and usage show, the telemetry pill and the
// comparison menu do not, and the content falls back to the log.
RunPane::Shape RunPane::shapeFor(bool node, std::optional<Run::Status> run, bool telemetry,
                                 RunTab tab)
{
    Shape shape;
    if (!node)
        return shape;
    shape.drawn = true;
    shape.pills = run.has_value();
    shape.telemetryPill = run && telemetry;
    shape.compare = tab == RunTab::telemetry && telemetry;
    // A queued run can be stopped too, whereas the usage strip below waits until the run is
    // running.
    shape.stop = run && (*run == Run::Status::queued || *run == Run::Status::running);
    shape.usage = run && *run == Run::Status::running && tab != RunTab::changes;
    // Without a run there is no run status to tell, so the line speaks of the changes whichever
    // tab is picked; the content follows the same rule.
    shape.changesStatus = !run || tab == RunTab::changes;
    if (tab == RunTab::changes || !run)
        shape.content = Content::changes;
    else if (tab == RunTab::telemetry && telemetry)
        shape.content = Content::telemetry;
    else
        shape.content = Content::log;
    return shape;
}

// Most child widgets are made without a parent and get one when their layout is installed, so a
// widget added here must also be placed in a layout, or it stays a separate window that nobody
// deletes. The tree's present state is pulled in at the end, after the connections, because
// signals sent before the pane existed did not reach it.
RunPane::RunPane(ExperimentTree& tree, const TollinSettings& settings, std::function<void()> close,
                 QWidget* parent)
    : QWidget(parent), m_tree(&tree), m_settings(settings), m_close(std::move(close)),
      m_closeAction(new QAction(this)), m_sideways(new SidewaysScroll(this)),
      m_title(new StatusLine(systemFont(15, QFont::DemiBold))), m_status(new StatusLine),
      m_compare(new ComparisonMenu(tree)), m_logPill(new TabPill(QStringLiteral("Log"))),
      m_telemetryPill(new TabPill(QStringLiteral("Telemetry"))),
      m_changesPill(new TabPill(QStringLiteral("Changes"))),
      m_stop(new QPushButton(QStringLiteral("Stop"))),
      m_closeButton(new IconButton(QStringLiteral("xmark"), QStringLiteral("Close"), 26, 12)),
      m_log(new RunLogView(m_sideways)), m_skeleton(new ChangesSkeleton),
      m_failure(new PaletteText({}, systemFont(13), &Palette::muted)), m_usageRow(new QWidget),
      m_clock(new QTimer(this))
{
    m_closeAction->setShortcut(Qt::Key_Escape);
    m_closeAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_closeAction, &QAction::triggered, this, [this] {
        if (m_close)
            m_close();
    });
    connect(m_closeButton, &IconButton::clicked, this, [this] {
        if (m_close)
            m_close();
    });

    auto* column = new QVBoxLayout(this);
    // One pixel on each side stays free for the outline that paintEvent() draws; children reaching
    // the edge would cover it.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 14, 14);
    row->setSpacing(12);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(m_title);
    heading->addWidget(m_status);
    row->addLayout(heading, 1);
    row->addWidget(m_compare);
    auto* pills = new QHBoxLayout;
    pills->setSpacing(4);
    for (TabPill* pill : {m_logPill, m_telemetryPill, m_changesPill})
        pills->addWidget(pill);
    row->addLayout(pills);
    QuietButtonStyle::apply(m_stop);
    row->addWidget(m_stop);
    row->addWidget(m_closeButton);
    column->addWidget(header);
    column->addWidget(new Hairline(Qt::Horizontal));

    // The changes view and the telemetry grid are not among the first pages: refreshContent() and
    // refreshTelemetry() make and add them when there is something to show.
    m_body = new QStackedLayout;
    m_body->addWidget(m_log);
    m_body->addWidget(m_skeleton);
    m_failure->setWrapping(true);
    // The stack's page is this wrapper, not the label: it lets the text sit centred, and the label
    // can be exchanged inside it while the page stays.
    auto* failure = new QWidget;
    auto* centred = new QVBoxLayout(failure);
    centred->addWidget(m_failure, 0, Qt::AlignCenter);
    m_body->addWidget(failure);
    column->addLayout(m_body, 1);

    auto* usage = new QVBoxLayout(m_usageRow);
    usage->setContentsMargins(0, 0, 0, 0);
    usage->setSpacing(0);
    usage->addWidget(new Hairline(Qt::Horizontal));
    auto* charts = new QHBoxLayout;
    charts->setSpacing(0);
    for (UsageChart::Measure measure : UsageChart::measures) {
        // A divider goes before each chart but the first, so three charts would get two.
        if (!m_charts.empty())
            charts->addWidget(new Hairline(Qt::Vertical));
        auto* chart = new UsageChart(measure);
        auto* padded = new QWidget;
        auto* frame = new QVBoxLayout(padded);
        frame->setContentsMargins(16, 16, 16, 16);
        frame->addWidget(chart);
        charts->addWidget(padded, 1);
        m_charts.push_back(chart);
    }
    usage->addLayout(charts);
    m_usageRow->setFixedHeight(151);
    column->addWidget(m_usageRow);

    // A pill only reports the click. The shown tab changes when setTab() is called in answer to
    // tabPicked.
    connect(m_logPill, &QAbstractButton::clicked, this, [this] { emit tabPicked(RunTab::log); });
    connect(m_telemetryPill, &QAbstractButton::clicked, this,
            [this] { emit tabPicked(RunTab::telemetry); });
    connect(m_changesPill, &QAbstractButton::clicked, this,
            [this] { emit tabPicked(RunTab::changes); });
    // The run is looked up at the click, so Stop acts on the run selected then and does nothing if
    // there is none.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (const Run* shown = run())
            m_tree->stop(*shown);
    });

    // A braced list needs elements of one type, so these signals must share one signature; a
    // signal with other parameters needs its own connect().
    for (auto change : {&ExperimentTree::nodesChanged, &ExperimentTree::selectionChanged,
                        &ExperimentTree::telemetryChanged, &ExperimentTree::changesChanged,
                        &ExperimentTree::changesFailureChanged})
        connect(&tree, change, this, &RunPane::refresh);
    // What is compared shows in the grid alone, so these skip the full refresh; refreshTelemetry()
    // returns at once when the grid is not the content.
    connect(&tree, &ExperimentTree::comparableChanged, this, &RunPane::refreshTelemetry);
    connect(&tree, &ExperimentTree::comparedChanged, this, &RunPane::refreshTelemetry);
    connect(&tree, &ExperimentTree::comparingChanged, this, &RunPane::refreshTelemetry);
    connect(&tree, &ExperimentTree::logChanged, this, [this] {
        if (m_tree)
            showLog();
    });
    connect(&tree, &ExperimentTree::usageChanged, this, [this] {
        for (UsageChart* chart : m_charts)
            chart->setUsage(m_tree->usage());
        // The status line's process count comes from the same samples.
        refreshStatus();
    });
    // A running run's time counts up once a second.
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &RunPane::refreshStatus);

    m_log->setCodeFont(resolvedCodeFont(m_settings, 12));
    showLog();
    // The log view reads the tree's lines in place: it lets them go with the tree.
    connect(&tree, &QObject::destroyed, m_log, [log = m_log] { log->setLines({}); });
    for (UsageChart* chart : m_charts)
        chart->setUsage(tree.usage());
    refresh();
}

RunPane::~RunPane()
{
    // The tree's signals must not reach a pane that is half gone.
    if (m_tree)
        disconnect(m_tree, nullptr, this, nullptr);
    // When the base class destructor hides the widget, the override of hideEvent() here is no
    // longer reached, so the watch is given up now. After an earlier hide m_watch is empty and
    // this does nothing.
    letGo();
}

// Null when the tree is gone, when no node is selected or when the node has no run. The pointer is
// borrowed from the tree, so callers ask again each time; what must last, such as the id in
// showLog(), is copied.
const Run* RunPane::run() const
{
    const ExperimentTree::Node* node = m_tree ? m_tree->selectedNode() : nullptr;
    return node ? node->latestRun() : nullptr;
}

// Callers make sure that m_tree is set.
void RunPane::showLog()
{
    // Another run's log numbers its lines from 1 again: the view starts afresh rather than take
    // them for the old run's lines of the same numbers (their widths, the pick, the place).
    const Run* shown = run();
    std::optional<std::string> id = shown ? std::optional(shown->id) : std::nullopt;
    if (id != m_logRun) {
        m_log->setLines({});
        m_logRun = std::move(id);
    }
    // The view keeps a pointer to these lines, not a copy.
    m_log->showLines(m_tree->log());
}

// The tab is kept even when it cannot be shown: with telemetry picked and none there yet, the log
// shows, and the grid takes over at the refresh that telemetryChanged brings. Picking the current
// tab again returns early, which spares rebuilding the grid.
void RunPane::setTab(RunTab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    refresh();
}

// The whole title on one line, not the elided form on screen. The cast holds because the
// constructor makes m_title a StatusLine.
QString RunPane::titleText() const
{
    const QStringList texts = static_cast<StatusLine*>(m_title)->texts();
    return texts.isEmpty() ? QString() : texts.front();
}

QStringList RunPane::statusTexts() const
{
    return static_cast<StatusLine*>(m_status)->texts();
}

ChangesView* RunPane::changesView() const
{
    return m_changes;
}

RunTelemetryGrid* RunPane::telemetryGrid() const
{
    return m_telemetry;
}

QWidget* RunPane::currentContent() const
{
    return m_body->currentWidget();
}

// Needs this pane's run, the picked run and the loaded comparison together; with one missing there
// is nothing to compare. The pane's own run comes first, and refreshTelemetry() passes the numbers
// on in that order.
std::optional<std::pair<int, int>> RunPane::comparedNumbers() const
{
    const Run* own = run();
    const Run* other = m_tree ? ComparisonMenu::picked(*m_tree) : nullptr;
    if (!own || !other || !m_tree->compared())
        return std::nullopt;
    return std::pair{int(own->number), int(other->number)};
}

void RunPane::refresh()
{
    if (!m_tree)
        return;
    const ExperimentTree::Node* node = m_tree->selectedNode();
    const Run* shown = run();
    // Worked out before anything else, since the visibility below, refreshStatus() and
    // refreshContent() all read m_shape.
    m_shape = shapeFor(node != nullptr, shown ? std::optional(shown->status) : std::nullopt,
                       m_tree->telemetry().has_value(), m_tab);
    // The title keeps its old text while nothing is drawn: the host hides the pane then.
    if (node)
        static_cast<StatusLine*>(m_title)->setPieces(
            {{fromStd(node->experiment.title), &Palette::ink, 0}});
    m_compare->setVisible(m_shape.compare);
    m_logPill->setVisible(m_shape.pills);
    m_telemetryPill->setVisible(m_shape.telemetryPill);
    m_changesPill->setVisible(m_shape.pills);
    m_logPill->setSelected(m_tab == RunTab::log);
    m_telemetryPill->setSelected(m_tab == RunTab::telemetry && m_shape.telemetryPill);
    m_changesPill->setSelected(m_tab == RunTab::changes);
    m_stop->setVisible(m_shape.stop);
    if (shown)
        m_stop->setToolTip(
            QStringLiteral("Stop run %1 and everything it started").arg(shown->number));
    m_usageRow->setVisible(m_shape.usage);
    // The missing end time decides, not the status. start() on a running timer begins its second
    // anew, but refreshStatus() below brings the elapsed time up to date at once, so nothing lags.
    if (shown && !shown->endedAt)
        m_clock->start();
    else
        m_clock->stop();
    refreshStatus();
    refreshContent();
}

// Also called by the clock and by new usage, between full refreshes; it then goes by the m_shape
// that the last refresh() left. The pieces are built anew each time.
void RunPane::refreshStatus()
{
    std::vector<StatusLine::Piece> pieces;
    const ExperimentTree::Node* node = m_tree ? m_tree->selectedNode() : nullptr;
    if (!node) {
        static_cast<StatusLine*>(m_status)->setPieces({});
        return;
    }
    const Run* shown = run();
    const QString branch = fromStd(node->experiment.branch);
    if (m_shape.changesStatus) {
        if (const auto& changes = m_tree->changes()) {
            const std::size_t files = changes->files.size();
            if (files == 0) {
                pieces.push_back(
                    {"No changes against " + fromStd(changes->against), &Palette::muted, 0});
            } else {
                // Three files with 10 lines added and 4 removed read "3 files", "+10", "−4" with
                // gaps of 0, 8 and 6. Without added lines the "+" piece is left out and the
                // removed count takes the gap of 8.
                pieces.push_back(
                    {files == 1 ? QStringLiteral("1 file") : QString::number(files) + " files",
                     &Palette::ink, 0});
                if (changes->added() > 0)
                    pieces.push_back({"+" + QString::number(changes->added()), &Palette::live, 8});
                if (changes->removed() > 0)
                    pieces.push_back({minus + QString::number(changes->removed()), &Palette::failed,
                                      changes->added() > 0 ? 6.0 : 8.0});
            }
            QString sentence = branch + " against " + fromStd(changes->against);
            if (const Run* result = node->latestResultRun())
                sentence += ", as #" + QString::number(result->number) + " ran it";
            pieces.push_back({sentence, &Palette::faint, 12});
        } else {
            // Until the changes are there, the branch stands alone and so starts the line with no
            // gap.
            pieces.push_back({branch, &Palette::faint, 0});
        }
    } else if (shown) {
        // The dot in the status colour. texts() skips it, so statusTexts() begins with the run's
        // number.
        pieces.push_back({{}, statusColour(shown->status), 0, true});
        pieces.push_back({"#" + QString::number(shown->number), &Palette::muted, 8});
        // The heading's own words, so that the pane tells how the run ended as the card does.
        pieces.push_back({runStatusText(*shown), statusColour(shown->status), 8});
        pieces.push_back({RunHeading::elapsedText(*shown, now()), &Palette::muted, 8});
        pieces.push_back({branch, &Palette::faint, 12});
        const auto& usage = m_tree->usage();
        // back() needs at least one sample. The status is checked as well, so samples still held
        // for a run that has ended do not show a process count.
        if (!usage.empty() && shown->status == Run::Status::running) {
            const int count = usage.back().processes;
            pieces.push_back(
                {count == 1 ? QStringLiteral("1 process") : QString::number(count) + " processes",
                 &Palette::faint, 12});
        }
    }
    static_cast<StatusLine*>(m_status)->setPieces(std::move(pieces));
}

void RunPane::refreshContent()
{
    switch (m_shape.content) {
    case Content::none:
        // The body keeps its current page, and a changes view on show survives.
        break;
    case Content::log:
        m_body->setCurrentWidget(m_log);
        break;
    case Content::telemetry:
        refreshTelemetry();
        break;
    case Content::changes:
        // A view already there is given the new changes rather than replaced, unlike the telemetry
        // grid, which is made anew.
        if (const auto& changes = m_tree->changes()) {
            if (m_changes) {
                m_changes->setChanges(*changes);
            } else {
                m_changes = new ChangesView(*changes);
                m_changes->setCodeFont(resolvedCodeFont(m_settings, 12));
                m_body->addWidget(m_changes);
            }
            m_body->setCurrentWidget(m_changes);
            return;
        }
        // The skeleton or the failure takes the view's place: a later view starts unpicked.
        delete m_changes;
        if (const auto& failure = m_tree->changesFailure()) {
            // A new label is made only when the message differs; other refreshes reuse the one in
            // place.
            if (m_failure->text() != fromStd(*failure)) {
                auto* replacement =
                    new PaletteText(fromStd(*failure), systemFont(13), &Palette::muted);
                replacement->setWrapping(true);
                m_failure->parentWidget()->layout()->replaceWidget(m_failure, replacement);
                delete m_failure;
                m_failure = replacement;
            }
            m_body->setCurrentWidget(m_failure->parentWidget());
        } else {
            m_body->setCurrentWidget(m_skeleton);
        }
        return;
    }
    // Reached from the log and telemetry cases, after another page has become current. The
    // telemetry grid is not dropped this way: it stays in the stack, so its scroll position can be
    // read when its tab is opened again.
    if (m_changes && m_body->currentWidget() != m_changes) {
        // Leaving the changes tab drops the view, as the tab's content goes away.
        delete m_changes;
    }
}

// Tree signals call this directly, whatever tab is open, hence the check of the content; the
// telemetry is checked because it is dereferenced below.
void RunPane::refreshTelemetry()
{
    if (!m_tree || m_shape.content != Content::telemetry || !m_tree->telemetry())
        return;
    std::optional<TelemetryComparison> comparison;
    if (auto numbers = comparedNumbers())
        comparison = TelemetryComparison{numbers->first, numbers->second, *m_tree->compared()};
    // The grid is made anew whenever the charts change, every second while the run writes: the
    // same run's grid opens where the person had scrolled the old one to.
    const Run* shown = run();
    const std::optional<std::string> shownID =
        shown ? std::optional<std::string>(shown->id) : std::nullopt;
    std::optional<int> place;
    QRect geometry;
    // Read before the old grid is deleted. Another run's grid starts at the top instead of taking
    // over this position.
    if (m_telemetry && m_telemetryRun == shownID) {
        place = m_telemetry->verticalScrollBar()->value();
        geometry = m_telemetry->geometry();
    }
    delete m_telemetry;
    m_telemetry = new RunTelemetryGrid(*m_tree->telemetry(), std::move(comparison));
    m_telemetryRun = shownID;
    m_body->addWidget(m_telemetry);
    m_body->setCurrentWidget(m_telemetry);
    if (place) {
        // Laid out at once, so that the scroll range reaches the place.
        m_telemetry->setGeometry(geometry);
        // A scroll bar clamps what it is given to its range, so this has to come after
        // setGeometry().
        m_telemetry->verticalScrollBar()->setValue(*place);
    }
}

// Coming back from a minimised window also ends here, with the watch still held because
// hideEvent() ignored the minimising; the check keeps it from being taken twice. letGo() sets the
// longer log back to the default.
void RunPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_tree || m_watch)
        return;
    m_tree->setLogLines(2000);
    m_watch = m_tree->watch();
}

void RunPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window hides the pane without its leaving the screen.
    if (event->spontaneous() || !m_tree)
        return;
    // Letting the tree go reads it again and tells every view; the pane may be hiding because
    // its window is being torn down, so that happens once the event loop is back.
    letGo();
}

void RunPane::letGo()
{
    if (!m_tree || !m_watch)
        return;
    // Empties m_watch at once while the watch itself lives on in the queued call. A pane shown
    // again before that call runs takes a new watch first, so the two overlap; the call then sees
    // the new one, leaves the log length at 2000 and drops only the old watch.
    std::shared_ptr<ExperimentTree::Watch> watch(std::move(m_watch));
    QTimer::singleShot(0, m_tree, [tree = m_tree, pane = QPointer<RunPane>(this), watch] {
        // Shown again meanwhile: the pane holds a watch of its own and wants its lines.
        if (tree && (!pane || !pane->m_watch))
            tree->setLogLines(ExperimentTree::kDefaultLogLines);
    });
}

// Painting round corners does not clip the children, so a mask cuts the whole widget. It is made
// for one size and must be rebuilt at each resize.
void RunPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void RunPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen 1 pixel wide reaches half a pixel to either side of its path: drawn at 0.5 it fills
    // the pixel from 0 to 1, whereas at 0 half of it would fall outside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, Palette::surface());
    painter.setPen(QPen(Palette::line(), 1));
    painter.drawPath(shape);
}

} // namespace tollin
