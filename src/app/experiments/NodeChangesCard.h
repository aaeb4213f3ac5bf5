#pragma once

#include "Changes.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <functional>
#include <vector>

class QPainter;

namespace tollin {

class PressScale;

// A piece of one line of text in its colour; the changes views lay these out in a row.
struct TextRun {
    QString text;
    QColor colour;
    bool operator==(const TextRun&) const = default;
};

// The small pieces of the changes views, as the text runs they draw.
namespace ChangeText {

// The one-letter mark of a kind ("A", "D", "M", "R", "C") and its help word ("Added", …).
QString letter(Changes::Kind kind);
QString helpWord(Changes::Kind kind);
// "+12" and "−4" (the minus sign U+2212); a zero or absent count gives nothing.
std::vector<TextRun> lineCounts(const std::optional<std::int64_t>& added,
                                const std::optional<std::int64_t>& removed);
// A file's counts, or what takes their place when git gave none: "binary", or "too large" for
// a file left out unread.
std::vector<TextRun> fileCounts(const Changes::File& file);
// "No changes against main", or "3 files" followed by the sums' counts.
std::vector<TextRun> tally(const Changes& changes);
// A path's folder part (up to its last "/") and its name.
std::pair<QString, QString> splitPath(const QString& path);
// "n more" under the first six files, empty for six or fewer.
QString leftOut(const Changes& changes);

// Draws runs from x, vertically centred in `rect`, `spacing` apart; returns the end.
double paintRuns(QPainter& painter, double x, const QRectF& rect, const std::vector<TextRun>& runs,
                 double spacing);
// One changed file on one line: the kind letter, the path cut at its head, and its counts at the
// right edge.
void paintFileLine(QPainter& painter, const QRectF& rect, const Changes::File& file);

} // namespace ChangeText

// The compact card of a node's changes: the tally and up to six changed files. One button.
class ChangesCard : public QAbstractButton {
    Q_OBJECT

public:
    ChangesCard(Changes changes, std::function<void()> action, QWidget* parent = nullptr);

    void setChanges(Changes changes);
    const Changes& changes() const { return m_changes; }
    // The files shown as lines.
    std::size_t shownFiles() const;

    QSize sizeHint() const override;
    // As high as it wants, as narrow as the narrowest side panel makes it: its texts elide.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

    static constexpr std::size_t maximumFiles = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Changes m_changes;
    std::function<void()> m_action;
    PressScale* m_press = nullptr;
};

// The card's placeholder while the changes are being read.
class ChangesCardSkeleton : public QWidget {
    Q_OBJECT

public:
    explicit ChangesCardSkeleton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // A grey placeholder bar `width` wide, vertically centred at `centreY`.
    static void paintBar(QPainter& painter, double x, double centreY, double width);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tollin
