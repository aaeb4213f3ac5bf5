#pragma once

#include "Changes.h"
#include "PaintedListAccessible.h"
#include "RunLogView.h"

#include <QAbstractScrollArea>
#include <QFont>

#include <optional>
#include <string>
#include <vector>

namespace tollin {

// The rows of every file's diff, one below the other, with each row's top as the running total
// of the heights above it: finding the rows in view and a file's place is a binary search.
class DiffIndex {
public:
    struct Row {
        enum class Kind { heading, rule, note, hunk, line };
        Kind kind = Kind::line;
        int file = 0;
        int hunk = -1;
        int line = -1;
        double top = 0;
        double height = 0;
    };

    static constexpr double headingHeight = 36;
    static constexpr double hunkHeight = 26;
    static constexpr double lineHeight = 20;

    DiffIndex() = default;
    DiffIndex(const Changes& changes, double noteHeight);

    const std::vector<Row>& rows() const { return m_rows; }
    double height() const { return m_height; }
    // The top of a file's heading.
    double fileTop(std::size_t file) const { return m_fileTops.at(file); }
    // The first row whose bottom lies below y.
    std::size_t rowAt(double y) const;

private:
    std::vector<Row> m_rows;
    std::vector<double> m_fileTops;
    double m_height = 0;
};

// The width of each line-number column, the same for every file: as many zeros as the largest
// line number has digits (at least two), measured in the code font.
double diffGutter(const Changes& changes, const QFont& font);
// The kind's one-letter mark and its help word.
QString kindLetter(Changes::Kind kind);
QString kindWord(Changes::Kind kind);
// What a file's body says in place of its lines, when it says anything.
std::optional<QString> diffNote(const Changes::File& file);
// "@@ −12 +14 @@".
QString hunkHeadingText(const Changes::Hunk& hunk);
// A file heading's font: kind letter, path and counts.
QFont diffHeadingFont();

// The diff column of the changes view: each file's heading (kind, path, counts), its hunks with
// their headings and lines or a note, drawn from the index so only the rows in view are painted.
// The column scrolls both ways; a drag over the lines' texts and the headings' paths picks text,
// and Ctrl+C copies it. Assistive technology hears each row but the rules as one text: a line as
// "Added: ", "Removed: " or nothing, then its text.
class FileDiffView : public QAbstractScrollArea, public PaintedRows {
    Q_OBJECT

public:
    explicit FileDiffView(QWidget* parent = nullptr);

    void setChanges(const Changes& changes);
    void setCodeFont(const QFont& font);
    const QFont& codeFont() const { return m_font; }
    const DiffIndex& index() const { return m_index; }
    double gutter() const { return m_gutter; }
    // Brings the file's heading to the top-left corner of the view; a path not among the files
    // moves nothing.
    void scrollToFile(const std::string& path);
    // The text picked over the lines' texts and the headings' paths (never the numbers, markers,
    // kind letters or counts), as Ctrl+C copies it.
    QString selectedText() const;
    const TextPick& pick() const { return m_pick; }
    const EdgeScroll& edgeScroll() const { return m_edge; }
    double contentWidth() const;
    // Where the lines' texts begin, in content pixels.
    double textLeft() const;
    // Where a file heading's path begins, in content pixels: after the kind letter.
    double headingTextLeft(const Changes::File& file) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    std::size_t accessibleRowCount() const override { return m_heard.size(); }
    QRect accessibleRowRect(std::size_t row) const override;
    QString accessibleRowText(std::size_t row, QAccessible::Text text) const override;
    QAccessible::Role accessibleRowRole(std::size_t) const override
    {
        return QAccessible::StaticText;
    }
    QAccessible::State accessibleRowState(std::size_t row) const override;
    int accessibleRowAt(const QPoint& point) const override;
    QStringList accessibleRowActions(std::size_t) const override { return {}; }
    QAbstractScrollArea* accessibleList() const override { return const_cast<FileDiffView*>(this); }

private:
    void rebuild();
    void updateScrollBars();
    // A row's text to pick as drawn: a diff line's text, or a heading's path (the kind letter
    // and the counts around it are not text), with the advances it is drawn by and where it
    // starts in content pixels. Hunk headings, notes and rules hold none.
    struct RowText {
        const std::string* text = nullptr;
        const TextAdvances* advances = nullptr;
        double left = 0;
    };
    std::optional<RowText> rowText(std::size_t row) const;
    const std::string* textOf(std::size_t row) const;
    // The place in a line's text under a point of the viewport: unless `clamped`, none off the
    // lines' texts; clamped (a drag), a point off them is the nearest line's start below, or the
    // last line's end.
    std::optional<TextSpot> spotAt(QPointF point, bool clamped) const;
    // Moves the far end of the pick being dragged to what lies under a point of the viewport;
    // false when no pick is being dragged (any more).
    bool dragTo(QPointF at);

    Changes m_changes;
    QFont m_font;
    TextAdvances m_advances;
    // The headings are set in their own font.
    TextAdvances m_headingAdvances;
    // Each file's heading path as one text: the old path, the arrow and the path of a moved file.
    std::vector<std::string> m_headingTexts;
    DiffIndex m_index;
    // The rows of the index that are heard, in order: all but the rules, which say nothing.
    std::vector<std::size_t> m_heard;
    double m_gutter = 0;
    double m_widest = 0;
    TextPick m_pick;
    EdgeScroll m_edge;
};

} // namespace tollin
