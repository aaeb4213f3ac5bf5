/*
 * Paints a scrolling list of experiment nodes by hand, plain or as a graph with rails, and signals
 * the id of a pressed row. Rows come in through setRows, which drops stale caches and has layOut
 * compute each row's top; hit testing, scrolling and painting all read those tops. Painting goes
 * from paintEvent through paintRow to textsOf, which fits the words to the width, and pictureOf,
 * which turns them into cached images. Both caches are keyed by row index, so they have to be
 * emptied whenever the rows change.
 */
#include "NodeRowView.h"

#include "Elision.h"
#include "Motion.h"
#include "NodeRows.h"
#include "Palette.h"
#include "PulseClock.h"
#include "Rails.h"
#include "Symbols.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tollin {

namespace {

constexpr double lockSize = 9;
constexpr double gap = 8;
// What the drawn texts of rows may hold, in bytes: a few screens of rows at twice the pixels.
constexpr qsizetype pictureBudget = 16 * 1024 * 1024;

// Null, for a node without a latest run, counts as not live.
bool isLive(const Run* run)
{
    return run && (run->status == Run::Status::queued || run->status == Run::Status::running);
}

// Where the frozen mark of a row sits, when the row has one.
QRectF lockRect(const QRectF& row)
{
    // Measured from the row's right edge: with an edge at 300 the mark spans 283 to 292. textSpan
    // reserves the same lockSize and gap, so a change here must be matched there.
    return QRectF(row.right() - gap - lockSize, row.center().y() - lockSize / 2, lockSize,
                  lockSize);
}

} // namespace

NodeRowView::NodeRowView(QWidget* parent) : QAbstractScrollArea(parent), m_pictures(pictureBudget)
{
    PaintedListAccessible::install("tollin::NodeRowView");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // paintEvent fills the exposed area with the paper colour itself.
    viewport()->setAutoFillBackground(false);
    // Without tracking, Qt sends move events only while a button is held, and the hover highlight
    // would not follow the pointer.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(28);
    // Each tick repaints the viewport only while some row is live; a list of finished runs stays
    // still.
    connect(&PulseClock::shared(), &PulseClock::ticked, this, [this] {
        if (m_live)
            viewport()->update();
    });
}

NodeRowView::~NodeRowView()
{
    PulseClock::shared().detach(this);
}

bool NodeRowView::setRows(const std::vector<ExperimentTree::Node>& nodes,
                          const std::optional<std::string>& selection, bool graph)
{
    // Equal contents are passed on as the pointer already held, so the other overload sees the
    // same pointer and skips a second deep comparison. Only differing rows are copied.
    if (nodes == *m_nodes)
        return setRows(m_nodes, selection, graph);
    return setRows(std::make_shared<const std::vector<ExperimentTree::Node>>(nodes), selection,
                   graph);
}

bool NodeRowView::setRows(std::shared_ptr<const std::vector<ExperimentTree::Node>> nodes,
                          const std::optional<std::string>& selection, bool graph)
{
    // The tree's rows shared as they are shown: a large tree's rows are neither compared nor
    // copied when the list is refreshed for a change of something else.
    const bool rowsChanged = graph != m_graph || (nodes != m_nodes && *nodes != *m_nodes);
    if (!rowsChanged && selection == m_selection) {
        // The new pointer is adopted even though its contents are equal: the next refresh with
        // that same pointer is then settled by comparing pointers, not nodes.
        m_nodes = std::move(nodes);
        return false;
    }
    // The rows on screen stay what a press finds until the new ones are painted.
    if (rowsChanged && std::exchange(m_rowsPainted, false)) {
        m_shownNodes = m_nodes;
        m_shownTops = m_tops;
    }
    m_nodes = std::move(nodes);
    m_selection = selection;
    m_graph = graph;
    // The lineage is built from both rows and selection, so a change of either invalidates it; the
    // next paint builds it again. Texts and pictures do not depend on the lineage and survive a
    // mere change of selection.
    m_lineage.reset();
    if (rowsChanged) {
        m_texts.clear();
        m_pictures.clear();
        forgetAccessibleRows();
        layOut();
        // The pointer still rests where it was: a run ending or a row coming in keeps the
        // highlight on the row now under it.
        m_hovered = m_pointer ? rowAt(*m_pointer) : std::nullopt;
    }
    m_live = std::any_of(rows().begin(), rows().end(),
                         [](const ExperimentTree::Node& node) { return isLive(node.latestRun()); });
    followPulse();
    viewport()->update();
    return true;
}

// Computes tops in content coordinates, before scrolling. In the plain list a single pixel
// separates rows: with height h and no extra gaps the tops are 0, h + 1, 2h + 2. In the graph the
// rows touch, apart from what gapAbove adds.
void NodeRowView::layOut()
{
    m_tops.resize(rows().size());
    const int spacing = m_graph ? 0 : 1;
    int y = 0;
    for (std::size_t i = 0; i < rows().size(); ++i) {
        if (i > 0)
            y += spacing;
        y += static_cast<int>(NodeRow::gapAbove(rows()[i], static_cast<int>(i), m_graph));
        m_tops[i] = y;
        y += static_cast<int>(NodeRow::height);
    }
    // Set before the scroll range: changing the range can show or hide the scroll bar, which
    // resizes the viewport and runs resizeEvent, and that reads the height.
    m_height = y;
    indent();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, m_height - viewport()->height()));
}

int NodeRowView::contentHeight() const
{
    return m_height;
}

std::optional<std::size_t> NodeRowView::rowOf(const std::string& id) const
{
    for (std::size_t i = 0; i < rows().size(); ++i)
        if (rows()[i].id() == id)
            return i;
    return std::nullopt;
}

// Viewport coordinates: the content top minus the scroll offset, so rows scrolled off above have a
// negative top. The width stops at zero when the viewport is narrower than its padding.
QRect NodeRowView::rowRect(std::size_t row) const
{
    const int inset = static_cast<int>(horizontalPadding);
    return QRect(inset, m_tops.at(row) - verticalScrollBar()->value(),
                 std::max(0, viewport()->width() - 2 * inset), static_cast<int>(NodeRow::height));
}

std::optional<std::size_t> NodeRowView::rowIn(const std::vector<int>& tops, int y)
{
    // Finds the first top beyond y and steps back one. With tops 0, 40, 80 and height 30, y = 40
    // gives row 1, while y = 75 lies past row 1's end at 70 and gives none. The same check rejects
    // points below the last row.
    auto after = std::upper_bound(tops.begin(), tops.end(), y);
    if (after == tops.begin())
        return std::nullopt;
    const auto row = static_cast<std::size_t>(after - tops.begin() - 1);
    if (y >= tops[row] + NodeRow::height)
        return std::nullopt; // in a gap between roots
    return row;
}

std::optional<std::size_t> NodeRowView::rowAt(const QPoint& point) const
{
    // Only the vertical position counts, so a point in the side padding still finds the row beside
    // it.
    return rowIn(m_tops, point.y() + verticalScrollBar()->value());
}

void NodeRowView::centre(const std::string& id)
{
    const auto row = rowOf(id);
    if (!row)
        return;
    const int middle = m_tops[*row] + static_cast<int>(NodeRow::height / 2);
    // The scroll bar clamps the value to its range, so rows near either end of the list come into
    // view without being centred.
    verticalScrollBar()->setValue(middle - viewport()->height() / 2);
    viewport()->update();
}

void NodeRowView::followPulse()
{
    // Has to run again whenever m_live or the visibility changes, hence the calls from setRows and
    // showEvent. A hidden list does not keep listening to the clock.
    if (m_live && isVisible())
        PulseClock::shared().attach(this);
    else
        PulseClock::shared().detach(this);
}

void NodeRowView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    followPulse();
}

void NodeRowView::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    PulseClock::shared().detach(this);
}

void NodeRowView::indent()
{
    m_indentation = Indentation::of(rows(), m_graph, viewport()->width() - 2 * horizontalPadding);
}

void NodeRowView::resizeEvent(QResizeEvent* event)
{
    // Tops do not depend on the width, so no new layout is needed. Texts are not cleared either:
    // their cached left and right edges no longer match and they are cut again when next painted.
    QAbstractScrollArea::resizeEvent(event);
    indent();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, m_height - viewport()->height()));
}

void NodeRowView::paintEvent(QPaintEvent* event)
{
    ++m_paints;
    m_rowsPainted = true;
    // From here the screen shows the current rows, so presses go back to being matched against
    // them.
    m_shownNodes.reset();
    m_shownTops.clear();
    QPainter painter(viewport());
    // The list lies on the paper. Filled here, it is the known colour the rows' text pictures
    // are drawn on: text is blended differently over an opaque colour than over nothing, and
    // the pictures must look exactly as text drawn in place.
    painter.fillRect(event->rect(), Palette::paper());
    if (rows().empty())
        return;
    if (!m_lineage)
        m_lineage.emplace(rows(), m_selection);
    const QRect area = event->rect();
    const int scroll = verticalScrollBar()->value();
    // Starts at the last row whose top is at or above the exposed area, since its lower part may
    // reach in. With tops 0, 50, 100, 150 and an area starting at 110, painting begins at row 2.
    auto first = std::upper_bound(m_tops.begin(), m_tops.end(), area.top() + scroll);
    std::size_t row =
        first == m_tops.begin() ? 0 : static_cast<std::size_t>(first - m_tops.begin() - 1);
    for (; row < rows().size() && m_tops[row] - scroll <= area.bottom(); ++row)
        paintRow(painter, row, *m_lineage);
}

void NodeRowView::paintRow(QPainter& painter, std::size_t index,
                           const ExperimentTree::Lineage& lineage)
{
    const ExperimentTree::Node& node = rows()[index];
    const QRectF rect = rowRect(index);
    const bool selected = m_selection == node.id();
    // Background first, then rails, dot and lock, and the text pictures last. Those pictures are
    // opaque, so their ground has to be the colour this call leaves behind them.
    RowBackground::paint(painter, rect, selected, m_hovered == index);
    if (m_graph)
        Rails::of(node, static_cast<int>(index), lineage, rect.height())
            .paint(painter, rect.topLeft());

    const double middle = rect.center().y();
    const double dotX = rect.left() + m_indentation.leading(node);
    const Run* latest = node.latestRun();
    // Full opacity unless the run is live and motion is allowed.
    const double pulse = isLive(latest) && Motion::shared().allowed()
                             ? PulseClock::shared().opacity(0.9, 0.35)
                             : 1.0;
    RunDot::paint(painter, QPointF(dotX, middle - RunDot::diameter / 2), latest, pulse);

    if (node.hasResult()) {
        const QPixmap lock = Symbols::pixmap(QStringLiteral("lock.fill"), Palette::faint(),
                                             QSizeF(lockSize, lockSize), devicePixelRatioF());
        // At whole pixels: a pixmap at a fractional position is filtered, several times slower.
        painter.drawPixmap(lockRect(rect).topLeft().toPoint(), lock);
    }
    const auto [left, right] = textSpan(node, rect);
    const RowPicture& picture =
        pictureOf(index, textsOf(index, left, right), painter.device()->devicePixelRatioF(),
                  groundOf(selected, m_hovered == index));
    const QPoint top = rect.toRect().topLeft();
    if (!picture.summary.isNull())
        painter.drawImage(top + picture.summaryAt, picture.summary);
    if (!picture.title.isNull())
        painter.drawImage(top + picture.titleAt, picture.title);
}

QColor NodeRowView::groundOf(bool selected, bool hovered)
{
    const QRgb paper = Palette::paper().rgba();
    const QRgb ink = Palette::ink().rgba();
    // The four grounds are kept until the paper or ink colour changes, as with a new appearance.
    // Bit 0 of the index means selected and bit 1 hovered, so a row that is both uses entry 3.
    if (paper != m_groundsFor.first || ink != m_groundsFor.second) {
        m_groundsFor = {paper, ink};
        for (int state = 0; state < 4; ++state) {
            // Laid over the paper just as a row's highlight is, so the colour is exactly the
            // one a row shows around its texts.
            QImage sample(QSize(20, 20), QImage::Format_RGB32);
            sample.fill(Palette::paper());
            QPainter painter(&sample);
            RowBackground::paint(painter, QRectF(0, 0, 20, 20), state & 1, state & 2);
            painter.end();
            m_grounds[state] = sample.pixel(10, 10);
        }
    }
    return QColor::fromRgb(m_grounds[(selected ? 1 : 0) | (hovered ? 2 : 0)]);
}

const NodeRowView::RowPicture& NodeRowView::pictureOf(std::size_t index, const RowTexts& texts,
                                                      qreal ratio, const QColor& ground)
{
    const QRgb ink = Palette::ink().rgba();
    const QRgb muted = Palette::muted().rgba();
    // Everything the drawing depends on is compared except the words, which is why setRows must
    // clear the cache for new rows. Hovering or selecting a row changes its ground and so draws
    // its pictures again.
    if (const RowPicture* cached = m_pictures.object(index);
        cached && cached->left == texts.left && cached->right == texts.right &&
        cached->ratio == ratio && cached->ink == ink && cached->muted == muted &&
        cached->ground == ground.rgba())
        return *cached;
    ++m_textDrawings;
    static const QFont mono = monospacedFont(11);
    static const QFont title = systemFont(13);
    // The texts are placed exactly where they would be drawn in the row, relative to its left
    // edge (the list's padding), and their pictures start at the whole pixel below: a picture
    // at a fractional position would be filtered.
    const double rowLeft = horizontalPadding;
    const double middle = NodeRow::height / 2;
    auto draw = [ratio, ground](const QStaticText& text, const QFont& font, const QColor& colour,
                        QPointF at, QPoint& origin) {
        if (text.text().isEmpty())
            return QImage();
        origin = QPoint(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
        // The origin is rounded down, so the text starts up to a pixel inside the image and needs
        // spare room. At x = 12.4 the origin is 12 and a text 30 wide ends at 30.4; at ratio 2 the
        // image is (30 + 1) * 2 + 1 = 63 pixels wide.
        const QSizeF size = text.size() + QSizeF(1, 1);
        QImage image((size * ratio).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(ground);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawStaticText(at - QPointF(origin), text);
        return image;
    };
    auto picture = std::make_unique<RowPicture>();
    picture->left = texts.left;
    picture->right = texts.right;
    picture->ratio = ratio;
    picture->ink = ink;
    picture->muted = muted;
    picture->ground = ground.rgba();
    const QPointF summaryAt(texts.right - texts.summaryWidth - rowLeft,
                            middle - texts.summary.size().height() / 2);
    picture->summary = draw(texts.summary, mono, Palette::muted(), summaryAt, picture->summaryAt);
    const QPointF titleAt(texts.left - rowLeft, middle - texts.title.size().height() / 2);
    picture->title = draw(texts.title, title, Palette::ink(), titleAt, picture->titleAt);
    // The extra 1 gives a row with no texts a cost too, as its empty images take 0 bytes.
    const auto cost = static_cast<qsizetype>(picture->summary.sizeInBytes() +
                                             picture->title.sizeInBytes() + 1);
    if (cost > m_pictures.maxCost()) { // the cache would refuse it
        // A single slot, overwritten by the next oversized row. The returned reference, like one
        // into the cache, is to be used before the next call, which may evict it.
        m_oversized = std::move(picture);
        return *m_oversized;
    }
    m_pictures.insert(index, picture.release(), cost);
    return *m_pictures.object(index);
}

std::pair<double, double> NodeRowView::textSpan(const ExperimentTree::Node& node,
                                                const QRectF& rect) const
{
    // A frozen row gives up lockSize + gap more on the right: with a right edge at 300 its texts
    // end at 275, otherwise at 292.
    const double right = rect.right() - gap - (node.hasResult() ? lockSize + gap : 0);
    return {rect.left() + m_indentation.leading(node) + RunDot::diameter + gap, right};
}

std::pair<double, double> NodeRowView::titleRoom(std::size_t row)
{
    const auto [left, right] = textSpan(rows().at(row), rowRect(row));
    return {left, textsOf(row, left, right).titleRoom};
}

const NodeRowView::RowTexts& NodeRowView::textsOf(std::size_t index, double left, double right)
{
    // The summary parses the run's result and the title is cut to its room: both are kept per
    // row until the rows or the width change.
    if (m_texts.size() != rows().size())
        m_texts.assign(rows().size(), std::nullopt);
    std::optional<RowTexts>& cached = m_texts[index];
    if (cached && cached->left == left && cached->right == right)
        return *cached;
    static const QFontMetricsF mono(monospacedFont(11));
    static const QFontMetricsF title(systemFont(13));
    RowTexts texts{left, right, {}, 0, {}, 0};
    auto prepared = [](const QString& text, const QFont& font) {
        QStaticText staticText(text);
        // Plain text keeps markup in a title or summary from being interpreted. Preparing with the
        // font fixes the size that pictureOf reads before anything is drawn.
        staticText.setTextFormat(Qt::PlainText);
        staticText.prepare(QTransform(), font);
        return staticText;
    };
    // An agent's title may hold line breaks; the row has room for one line.
    const QString name = oneLine(QString::fromStdString(rows()[index].experiment.title));
    double room = right - left;
    if (QString summary = NodeRow::summary(rows()[index]); !summary.isEmpty()) {
        // The title keeps a readable width (or all it needs, when less); the summary takes
        // what is left and is cut rather than pushing the title out.
        const double kept = std::min(title.horizontalAdvance(name), Indentation::minimumTitleWidth);
        summary = mono.elidedText(summary, Qt::ElideRight, std::max(0.0, room - kept - gap));
        texts.summaryWidth = mono.horizontalAdvance(summary);
        texts.summary = prepared(summary, monospacedFont(11));
        if (!summary.isEmpty())
            room -= texts.summaryWidth + gap;
    }
    texts.titleRoom = std::max(0.0, room);
    texts.title = prepared(title.elidedText(name, Qt::ElideRight, texts.titleRoom),
                           systemFont(13));
    cached = std::move(texts);
    return *cached;
}

void NodeRowView::setHovered(std::optional<std::size_t> row)
{
    // Moves within one row repaint nothing; otherwise just the row left and the row entered are
    // repainted.
    if (row == m_hovered)
        return;
    const auto old = m_hovered;
    m_hovered = row;
    if (old && *old < rows().size())
        viewport()->update(rowRect(*old));
    if (row)
        viewport()->update(rowRect(*row));
}

void NodeRowView::mouseMoveEvent(QMouseEvent* event)
{
    // Remembered so that setRows can find the row under a resting pointer once the rows have
    // moved.
    m_pointer = event->position().toPoint();
    setHovered(rowAt(*m_pointer));
    QAbstractScrollArea::mouseMoveEvent(event);
}

void NodeRowView::leaveEvent(QEvent* event)
{
    m_pointer.reset();
    setHovered(std::nullopt);
    QAbstractScrollArea::leaveEvent(event);
}

void NodeRowView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const int y = event->position().toPoint().y() + verticalScrollBar()->value();
    // While new rows wait to be painted, the press is matched against the snapshot: if a row was
    // just inserted above the one the user sees, the visible one is still reported.
    if (m_shownNodes) {
        if (const auto row = rowIn(m_shownTops, y))
            emit clicked(std::string((*m_shownNodes)[*row].id()));
    } else if (const auto row = rowIn(m_tops, y)) {
        emit clicked(std::string(rows()[*row].id()));
    }
}

bool NodeRowView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const auto row = rowAt(help->pos());
        // rowAt ignores the horizontal position, so the mark's own rectangle decides whether the
        // help appears.
        if (row && rows()[*row].hasResult() && lockRect(rowRect(*row)).contains(help->pos()))
            QToolTip::showText(help->globalPos(), QString::fromUtf8(NodeRow::frozenHelp), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

QString NodeRowView::accessibleRowText(std::size_t row, QAccessible::Text text) const
{
    const ExperimentTree::Node& node = rows().at(row);
    switch (text) {
    case QAccessible::Name:
        return QString::fromStdString(node.experiment.title);
    case QAccessible::Value:
        return NodeRow::accessibleValue(node);
    case QAccessible::Description: {
        const Run* latest = node.latestRun();
        QString description = latest ? runStatusText(*latest) : QString();
        const QString summary = NodeRow::summary(node);
        // The comma is added only after a status, so a node without a run gives no leading
        // separator.
        if (!summary.isEmpty())
            description += (description.isEmpty() ? "" : ", ") + summary;
        return description;
    }
    default:
        return {};
    }
}

bool NodeRowView::accessibleRowSelected(std::size_t row) const
{
    return m_selection == rows().at(row).id();
}

void NodeRowView::pressAccessibleRow(std::size_t row)
{
    emit clicked(rows().at(row).id());
}

} // namespace tollin
