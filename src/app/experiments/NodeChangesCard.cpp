/*
 * Draws the compact card of a node's changes and the placeholder of the same style. ChangeText
 * turns a Changes value into coloured text runs and paints them; ChangesCard holds the value,
 * sizes itself from the number of files and paints a header tally, then one line per shown file,
 * then the count of those left out. Sizing and painting are separate passes over the same
 * constants, so a change to the spacing in one has to be made in the other. setChanges() is the
 * one way new data enters, and it refreshes help text, geometry and pixels together.
 */
#include "NodeChangesCard.h"

#include "ButtonStyles.h"
#include "Elision.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "RunCard.h"
#include "Symbols.h"
#include "Typography.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tollin {

namespace {

constexpr double headerHeight = 30;
constexpr double lineHeight = 22;

// Measures a row exactly as paintRuns() advances through it, with spacing between runs but not
// after the last, so a row can be right-aligned before it is drawn. The empty case returns early
// because size() - 1 would wrap around on an unsigned zero.
double runsWidth(const QFontMetricsF& metrics, const std::vector<TextRun>& runs, double spacing)
{
    double width = 0;
    for (const TextRun& run : runs)
        width += metrics.horizontalAdvance(run.text);
    return runs.empty() ? 0 : width + spacing * static_cast<double>(runs.size() - 1);
}

} // namespace

namespace ChangeText {

QString letter(Changes::Kind kind)
{
    switch (kind) {
    case Changes::Kind::added:
        return QStringLiteral("A");
    case Changes::Kind::deleted:
        return QStringLiteral("D");
    case Changes::Kind::modified:
        return QStringLiteral("M");
    case Changes::Kind::renamed:
        return QStringLiteral("R");
    case Changes::Kind::copied:
        break;
    }
    return QStringLiteral("C");
}

QString helpWord(Changes::Kind kind)
{
    QString word =
        QString::fromUtf8(kindText(kind).data(), static_cast<int>(kindText(kind).size()));
    // Indexing the first character needs a non-empty string.
    if (!word.isEmpty())
        word[0] = word[0].toUpper();
    return word;
}

std::vector<TextRun> lineCounts(const std::optional<std::int64_t>& added,
                                const std::optional<std::int64_t>& removed)
{
    std::vector<TextRun> runs;
    if (added && *added >= 1)
        runs.push_back({"+" + QString::number(*added), Palette::live()});
    if (removed && *removed >= 1)
        runs.push_back({QStringLiteral("\u2212") + QString::number(*removed), Palette::failed()});
    return runs;
}

std::vector<TextRun> fileCounts(const Changes::File& file)
{
    // The presence of the added count decides, not its value: a file with 0 added and 0 removed
    // gives an empty row, not "binary".
    if (file.added)
        return lineCounts(file.added, file.removed);
    if (file.shown == Changes::File::Shown::tooLarge)
        return {{QStringLiteral("too large"), Palette::faint()}};
    return {{QStringLiteral("binary"), Palette::faint()}};
}

std::vector<TextRun> tally(const Changes& changes)
{
    const std::size_t files = changes.files.size();
    // This case yields exactly one run, which the card's paintEvent relies on when it elides
    // front().
    if (files == 0)
        return {
            {"No changes against " + QString::fromStdString(changes.against), Palette::muted()}};
    std::vector<TextRun> runs{
        {files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files),
         Palette::ink()}};
    // The temporary vector lives until the loop ends, so its runs can be moved out.
    for (TextRun& count : lineCounts(changes.added(), changes.removed()))
        runs.push_back(std::move(count));
    return runs;
}

// "src/app/a.cpp" gives "src/app/" and "a.cpp"; a path without a slash has an empty folder.
// Skipping empty parts means a trailing slash still leaves a name: "lib/x/" gives "lib/x/" and
// "x".
std::pair<QString, QString> splitPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    return {folder, parts.isEmpty() ? path : parts.last()};
}

QString leftOut(const Changes& changes)
{
    // The sizes are unsigned, so the subtraction is done only once the count is known to be above
    // the maximum. Eight files give "2 more".
    return changes.files.size() > ChangesCard::maximumFiles
               ? QStringLiteral("%1 more").arg(changes.files.size() - ChangesCard::maximumFiles)
               : QString();
}

double paintRuns(QPainter& painter, double x, const QRectF& rect, const std::vector<TextRun>& runs,
                 double spacing)
{
    const QFontMetricsF metrics(painter.font());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i > 0)
            x += spacing;
        const double width = metrics.horizontalAdvance(runs[i].text);
        painter.setPen(runs[i].colour);
        // The extra pixel gives the text slack against clipping; x moves on by the measured width
        // alone, so the layout still matches runsWidth().
        painter.drawText(QRectF(x, rect.top(), width + 1, rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, runs[i].text);
        x += width;
    }
    return x;
}

void paintFileLine(QPainter& painter, const QRectF& rect, const Changes::File& file)
{
    const QFontMetricsF metrics(painter.font());
    painter.setPen(Palette::faint());
    painter.drawText(QRectF(rect.left(), rect.top(), 10, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, letter(file.kind));

    // The counts are measured and placed first, since the path gets only the room they leave.
    const std::vector<TextRun> counts = fileCounts(file);
    const double countsWidth = runsWidth(metrics, counts, 6);
    paintRuns(painter, rect.right() - countsWidth, rect, counts, 6);

    // The path keeps its name in view: it is cut at its head when it does not fit. A line
    // break in a name stands for the space it makes on the line.
    const double left = rect.left() + 10 + 8;
    // With a line from 10 to 230 and counts 40 wide, left is 28 and room is 230 - 40 - 6 - 28 =
    // 156. A name of 90 then leaves 66 for the folder. The floor at 0 covers a line too narrow for
    // even the counts.
    const double room = std::max(0.0, rect.right() - countsWidth - 6 - left);
    auto [folder, name] = splitPath(oneLine(QString::fromStdString(file.path)));
    const double nameWidth = metrics.horizontalAdvance(name);
    // The folder gives way first: it is elided while the name fits whole, and dropped once the
    // name alone fills the room.
    if (nameWidth >= room) {
        folder.clear();
        name = metrics.elidedText(name, Qt::ElideLeft, room);
    } else {
        folder = metrics.elidedText(folder, Qt::ElideLeft, room - nameWidth);
    }
    paintRuns(painter, left, rect, {{folder, Palette::faint()}, {name, Palette::ink()}}, 0);
}

} // namespace ChangeText

ChangesCard::ChangesCard(Changes changes, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_action(std::move(action))
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_press = PressStyle::apply(this);
    // The action may be empty, in which case a click does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    setChanges(std::move(changes));
}

void ChangesCard::setChanges(Changes changes)
{
    // Compared before the move below overwrites the old files. The height depends only on their
    // number, so the layout is asked to measure again only when that differs.
    const bool resized = changes.files.size() != m_changes.files.size();
    m_changes = std::move(changes);
    const QString help = "Open the changes against " + QString::fromStdString(m_changes.against);
    setToolTip(plainToolTip(help));
    setAccessibleName(help);
    if (resized)
        updateGeometry();
    update();
}

std::size_t ChangesCard::shownFiles() const
{
    return std::min(maximumFiles, m_changes.files.size());
}

QSize ChangesCard::sizeHint() const
{
    double height = headerHeight;
    if (!m_changes.files.empty()) {
        const bool more = m_changes.files.size() > maximumFiles;
        // The 1 is the rule under the header and the 8 is split by paintEvent into 4 above and
        // below the lines. Seven files take six lines and one for "1 more": 30 + 1 + 7 * 22 + 8 =
        // 193.
        height += 1 + lineHeight * static_cast<double>(shownFiles() + (more ? 1 : 0)) + 8;
    }
    return QSize(240, static_cast<int>(std::ceil(height)));
}

void ChangesCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF card = rect();
    paintCardShape(painter, card);
    painter.setFont(monospacedFont(11));

    const QRectF header(10, 0, card.width() - 20, headerHeight);
    const QPixmap glyph = Symbols::pixmap(QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                          Palette::faint(), QSizeF(10, 10), devicePixelRatioF());
    painter.drawPixmap(QPointF(header.right() - 10, header.center().y() - 5), glyph);
    const std::vector<TextRun> tally = ChangeText::tally(m_changes);
    if (m_changes.files.empty()) {
        // The one text is cut in the middle when the card is narrow.
        const QString text =
            QFontMetricsF(painter.font())
                .elidedText(tally.front().text, Qt::ElideMiddle, header.width() - 10 - 4);
        ChangeText::paintRuns(painter, header.left(), header, {{text, tally.front().colour}}, 8);
        return;
    }
    ChangeText::paintRuns(painter, header.left(), header, tally, 8);

    double y = headerHeight;
    painter.fillRect(QRectF(0, y, card.width(), 1), Palette::line());
    y += 1 + 4;
    for (std::size_t i = 0; i < shownFiles(); ++i, y += lineHeight)
        ChangeText::paintFileLine(painter, QRectF(10, y, card.width() - 20, lineHeight),
                                  m_changes.files[i]);
    // After the loop y stands just below the last file line, in the extra row that sizeHint()
    // reserved under the same condition.
    if (const QString more = ChangeText::leftOut(m_changes); !more.isEmpty())
        ChangeText::paintRuns(painter, 10, QRectF(10, y, card.width() - 20, lineHeight),
                              {{more, Palette::faint()}}, 0);
}

ChangesCardSkeleton::ChangesCardSkeleton(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Reading the changes"));
}

QSize ChangesCardSkeleton::sizeHint() const
{
    // Matches the height of a card with three files, 105, so the section does not jump when such a
    // card replaces it.
    return QSize(240, static_cast<int>(headerHeight + 1 + 3 * lineHeight + 8));
}

void ChangesCardSkeleton::paintBar(QPainter& painter, double x, double centreY, double width)
{
    // Saving the painter keeps the pen, brush and antialiasing set here from leaking into the
    // caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = Palette::ink();
    fill.setAlphaF(0.07);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(x, centreY - 4, width, 8), 2, 2);
    painter.restore();
}

void ChangesCardSkeleton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintCardShape(painter, rect());
    const double headerMiddle = headerHeight / 2;
    paintBar(painter, 10, headerMiddle, 44);
    paintBar(painter, 10 + 44 + 8, headerMiddle, 40);
    painter.fillRect(QRectF(0, headerHeight, width(), 1), Palette::line());
    // Each pair is the width of a path bar and of a counts bar, the latter set against the right
    // edge as in a real line. The number of rows must agree with the 3 in sizeHint().
    const std::pair<double, double> rows[] = {{96, 22}, {132, 34}, {76, 22}};
    double y = headerHeight + 1 + 4;
    for (const auto& [name, counts] : rows) {
        const double middle = y + lineHeight / 2;
        paintBar(painter, 10, middle, 8);
        paintBar(painter, 10 + 8 + 8, middle, name);
        paintBar(painter, width() - 10 - counts, middle, counts);
        y += lineHeight;
    }
}

} // namespace tollin
