/*
 * Shows changed files as a hand-painted, scrollable list beside a child view holding their diffs,
 * and a skeleton of the same layout. Painting and hit testing both work from the row height, the
 * gap and the scroll offset, so they have to change together. The pick is kept as a path and
 * turned into a row when needed, while hover is kept as a row index. New changes and resizes both
 * go through place(), which brings the scroll offset back into range and fits the diff view.
 */
#include "ChangesView.h"

#include "Elision.h"
#include "FileDiffView.h"
#include "NodeChangesCard.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

namespace tollin {

namespace {

constexpr int listPadding = 8;
constexpr int rowGap = 1;

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

void drawBar(QPainter& painter, double x, double centre, double width)
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(x, centre - 4, width, 8), 2, 2);
    painter.fillPath(shape, withAlpha(Palette::ink(), 0.07));
}

} // namespace

ChangesView::ChangesView(const Changes& changes, QWidget* parent)
    : QWidget(parent), m_changes(changes), m_diff(new FileDiffView(this))
{
    // Without tracking, move events come only while a button is held, and rows would not light up
    // under the pointer.
    setMouseTracking(true);
    m_diff->setChanges(changes);
    place();
}

void ChangesView::setChanges(const Changes& changes)
{
    if (changes == m_changes)
        return;
    // The picked path is left alone: if its file is missing from the new changes no row is marked,
    // and the mark returns once the file does.
    m_changes = changes;
    m_diff->setChanges(changes);
    place();
    update();
}

void ChangesView::setCodeFont(const QFont& font)
{
    m_diff->setCodeFont(font);
}

QString ChangesView::emptyText() const
{
    if (!m_changes.files.empty())
        return {};
    return "No changes against " + QString::fromStdString(m_changes.against) + ".";
}

int ChangesView::listScrollLimit() const
{
    // Each row brings its gap along, and the one after the last row is taken off again. Ten files
    // need 16 + 10 * 29 - 1 = 305 pixels, so a view 200 high scrolls by up to 105.
    const int full =
        listPadding * 2 + int(m_changes.files.size()) * (fileRowHeight + rowGap) - rowGap;
    return std::max(0, full - height());
}

void ChangesView::place()
{
    // Fewer files or a taller view: the list stays scrolled within its files.
    m_listScroll = std::min(m_listScroll, listScrollLimit());
    m_diff->setVisible(!m_changes.files.empty());
    // The one column left free between list and diff is where paintEvent draws the dividing line.
    m_diff->setGeometry(listWidth + 1, 0, std::max(0, width() - listWidth - 1), height());
}

void ChangesView::resizeEvent(QResizeEvent*)
{
    place();
}

std::optional<std::size_t> ChangesView::fileRowAt(QPoint point) const
{
    if (m_changes.files.empty() || point.x() < listPadding ||
        point.x() >= listWidth - listPadding)
        return std::nullopt;
    // From here y counts from the top of the first row, scrolled or not. Unscrolled, a point at 36
    // gives 28, which is the gap below row 0; a point at 37 gives 29, the start of row 1.
    const int y = point.y() + m_listScroll - listPadding;
    // Negative values must go first: division rounds toward zero, so a point just above the list
    // would otherwise land in row 0.
    if (y < 0 || y % (fileRowHeight + rowGap) >= fileRowHeight)
        return std::nullopt;
    const auto row = std::size_t(y / (fileRowHeight + rowGap));
    if (row >= m_changes.files.size())
        return std::nullopt;
    return row;
}

std::optional<std::size_t> ChangesView::selectedRow() const
{
    if (!m_picked)
        return std::nullopt;
    for (std::size_t i = 0; i < m_changes.files.size(); ++i)
        if (m_changes.files[i].path == *m_picked)
            return i;
    return std::nullopt;
}

void ChangesView::pick(const std::string& path)
{
    // The path is kept even if no listed file has it; selectedRow() then finds nothing to mark.
    m_picked = path;
    m_diff->scrollToFile(path);
    update();
}

void ChangesView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (auto row = fileRowAt(event->position().toPoint()))
        pick(m_changes.files[*row].path);
}

void ChangesView::mouseMoveEvent(QMouseEvent* event)
{
    const auto row = fileRowAt(event->position().toPoint());
    if (row != m_hovered) {
        m_hovered = row;
        update();
    }
}

void ChangesView::leaveEvent(QEvent*)
{
    m_hovered.reset();
    update();
}

bool ChangesView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (auto row = fileRowAt(help->pos())) {
            const Changes::File& file = m_changes.files[*row];
            const QString path = QString::fromStdString(file.path);
            QToolTip::showText(help->globalPos(),
                               plainToolTip(file.oldPath ? QString::fromStdString(*file.oldPath) +
                                                               QString::fromUtf8(" \u2192 ") + path
                                                         : path),
                               this);
        } else {
            // Between rows, a tip still showing for the last file is taken down.
            QToolTip::hideText();
        }
        return true;
    }
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->position().x() < listWidth) {
            // A usual wheel notch reports 120, which moves the list by 60 pixels; a positive delta
            // moves it back toward the top. Over the diff side the event falls through to the base
            // class.
            m_listScroll =
                std::clamp(m_listScroll - wheel->angleDelta().y() / 2, 0, listScrollLimit());
            update();
            return true;
        }
    }
    return QWidget::event(event);
}

void ChangesView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::surface());
    if (m_changes.files.empty()) {
        painter.setFont(systemFont(13));
        painter.setPen(Palette::muted());
        painter.drawText(rect(), Qt::AlignCenter, emptyText());
        return;
    }
    painter.fillRect(QRect(listWidth, 0, 1, height()), Palette::line());
    // Rows scrolled partly out and texts too wide for their row stay inside the list's column.
    painter.setClipRect(QRect(0, 0, listWidth, height()));
    const QFont font = monospacedFont(11);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const std::optional<std::size_t> selected = selectedRow();
    for (std::size_t i = 0; i < m_changes.files.size(); ++i) {
        const int top = listPadding + int(i) * (fileRowHeight + rowGap) - m_listScroll;
        if (top + fileRowHeight < 0)
            continue;
        // Tops only grow from here on, so no later row can be in view.
        if (top > height())
            break;
        const Changes::File& file = m_changes.files[i];
        const QRectF row(listPadding, top, listWidth - 2 * listPadding, fileRowHeight);
        // An empty optional equals no index, so without a pick or a hover nothing is filled. A row
        // that is both gets the stronger fill of the pick.
        if (selected == i || m_hovered == i) {
            QPainterPath shape;
            shape.addRoundedRect(row, 6, 6);
            painter.fillPath(shape, withAlpha(Palette::ink(), selected == i ? 0.08 : 0.04));
        }
        // Centres the line of text in the row: with a font height of 14 and an ascent of 11, the
        // baseline lies 7 + 11 = 18 below the row's top.
        const double baseline = top + (fileRowHeight - metrics.height()) / 2 + metrics.ascent();
        double x = row.left() + 8;
        painter.setPen(Palette::faint());
        painter.drawText(QPointF(x, baseline), kindLetter(file.kind));
        // The letter gets a fixed width of 10, so the paths line up whichever letter stands before
        // them.
        x += 10 + 8;
        // The counts at the right end, then the path in what is left, its head cut off.
        double right = row.right() - 8;
        const std::vector<TextRun> counts = ChangeText::fileCounts(file);
        // Laid from the right edge inward, so the last run is drawn first and the runs still read
        // in their order.
        for (auto run = counts.rbegin(); run != counts.rend(); ++run) {
            right -= metrics.horizontalAdvance(run->text);
            painter.setPen(run->colour);
            painter.drawText(QPointF(right, baseline), run->text);
            right -= 6;
        }
        // Takes back the gap added after the leftmost run, which has no neighbour.
        if (!counts.empty())
            right += 6;
        const QString path = oneLine(QString::fromStdString(file.path));
        // Without a folder this is -1, which makes the name as long as the whole path and leaves
        // the folder part empty.
        const qsizetype slash = path.lastIndexOf('/');
        const double room = std::max(0.0, right - 6 - x);
        const QString shown = metrics.elidedText(path, Qt::ElideLeft, room);
        // The folder part faint, the name in ink.
        const qsizetype nameLength = path.size() - slash - 1;
        // The cut is made at the head, so the name is counted from the end. For "src/app/Main.cpp"
        // the name has 8 characters; shown as "…pp/Main.cpp", 12 long, the first 4 are folder.
        // Once the cut reaches into the name the difference is negative, and all that is left is
        // drawn in ink.
        const QString folder = shown.left(std::max<qsizetype>(0, shown.size() - nameLength));
        painter.setPen(Palette::faint());
        painter.drawText(QPointF(x, baseline), folder);
        painter.setPen(Palette::ink());
        painter.drawText(QPointF(x + metrics.horizontalAdvance(folder), baseline),
                         shown.mid(folder.size()));
    }
}

ChangesSkeleton::ChangesSkeleton(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Reading the changes"));
}

void ChangesSkeleton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Palette::surface());
    for (int i = 0; i < 3; ++i) {
        // These numbers repeat the list's padding of 8, its row step of 29 and half a row, giving
        // centres at 22, 51 and 80. They have to follow those constants if the bars are to stay
        // where the rows will appear.
        const double centre = 8 + i * 29 + 14;
        drawBar(painter, 16, centre, 8);
        drawBar(painter, 32, centre, std::array{120, 150, 96}[std::size_t(i)]);
    }
    painter.fillRect(QRect(ChangesView::listWidth, 0, 1, height()), Palette::line());
    const double left = ChangesView::listWidth + 1;
    drawBar(painter, left + 16, 18, 160);
    painter.fillRect(QRectF(left, 36, width() - left, 1), Palette::line());
    const int widths[] = {180, 240, 120, 300, 210, 0, 160, 260, 140};
    for (int i = 0; i < 9; ++i) {
        // The lines start below the header's rule at 36 and step by 20, so the first is centred at
        // 53 and the next at 73.
        const double centre = 37 + 6 + i * 20 + 10;
        drawBar(painter, left + 12, centre, 16);
        drawBar(painter, left + 40, centre, 16);
        // A width of 0 stands for a blank line of code: it keeps its two short bars at the left
        // but gets none for text.
        if (widths[i] > 0)
            drawBar(painter, left + 80, centre, widths[i]);
    }
}

} // namespace tollin
