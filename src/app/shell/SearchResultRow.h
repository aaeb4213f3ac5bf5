#pragma once

#include "SearchIndex.h"

#include <QColor>
#include <QFont>
#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

namespace tollin {

// One result of the search palette: the kind's symbol, the title and (when there is one) the
// subtitle with the words that matched in semibold, and a Return mark on the selected row. It has
// no actions of its own; the palette listens to its pointer signals.
class SearchResultRow : public QWidget {
    Q_OBJECT

public:
    SearchResultRow(SearchResult result, bool selected, QWidget* parent = nullptr);

    const SearchResult& result() const { return m_result; }
    // Shows another result: the palette keeps its rows from one list to the next.
    void setResult(SearchResult result, bool selected);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // Chooses the result, as a click on the row does.
    void click() { emit clicked(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Loads the faces, glyphs and symbols the rows draw with, ahead of the first rows.
    static void prepare(qreal ratio);

    // The system symbol of a kind.
    static QString symbolName(SearchResult::Kind kind);
    // A range of characters (grapheme clusters) of the UTF-8 text as UTF-16 offsets, start and
    // length; none when the range does not lie within the text.
    static std::optional<std::pair<int, int>> utf16Range(const std::string& text,
                                                         const CharacterRange& range);
    // The ranges in UTF-16 offsets, start and length; ranges that cannot be converted are left
    // out.
    static std::vector<std::pair<int, int>> utf16Ranges(const std::string& text,
                                                        const std::vector<CharacterRange>& ranges);
    // The formats that set those ranges semibold in the emphasis colour.
    static QList<QTextLayout::FormatRange>
    highlights(const std::vector<std::pair<int, int>>& ranges, double size, const QColor& emphasis);
    // A text laid out on one line as a row draws it: whole, or when it is wider than the width,
    // as much of it from its start as fits with an ellipsis after it, cut where a character ends;
    // its line breaks and tabs show as spaces.
    // The formats keep their place in what is left.
    static std::unique_ptr<QTextLayout> fittedLine(double width, QString text,
                                                   QList<QTextLayout::FormatRange> formats,
                                                   const QFont& font);

signals:
    // The pointer over the row (window coordinates); `real` when the window system reported it.
    void pointerMoved(QPointF position, bool real);
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SearchResult m_result;
    bool m_selected = false;
    // Converted once: the conversion reads the text's characters.
    std::vector<std::pair<int, int>> m_titleRanges;
    std::vector<std::pair<int, int>> m_subtitleRanges;
    // The texts as laid out for the last paint, at that width and emphasis colour.
    struct Lines {
        double width;
        QRgb ink;
        std::unique_ptr<QTextLayout> title;
        std::unique_ptr<QTextLayout> subtitle;
    };
    std::optional<Lines> m_lines;
    bool m_pressed = false;
};

} // namespace tollin
