#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tollin {

struct TabStop {
    enum class Alignment { left, center, right };
    Alignment alignment = Alignment::left;
    double location = 0;

    bool operator==(const TabStop&) const = default;
};

// A paragraph's layout in the design's terms: indents measured from the left edge of the text
// area, spacing before and after that add up between two paragraphs, tab stops from the left edge.
// TextDocument converts it to Qt's block format.
struct ParagraphStyle {
    double lineHeightMultiple = 0; // 0: the font's own line height
    double lineSpacing = 0;        // extra space below each line
    double spacingBefore = 0;
    double spacingAfter = 0;
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double tailIndent = 0; // below 0: from the right edge
    std::vector<TabStop> tabStops;

    bool operator==(const ParagraphStyle&) const = default;
};

// The attributes of a stretch of text. A paragraph's style is the one at its first character.
struct TextAttributes {
    std::optional<QFont> font;
    std::optional<QColor> color;
    std::optional<ParagraphStyle> paragraph;
    bool strikethrough = false;
    bool underline = false;
    std::optional<QUrl> link;
    bool codeChip = false;           // inline code and the thin space on each side: drawn on a chip
    bool chipPadding = false;        // those thin spaces, which copying leaves out
    bool codeBlock = false;          // a code block's text: drawn on the block's background
    std::optional<double> tableRule; // a table line with a rule of this length above it
    bool widthDependent = false;     // text laid out for one width only (tables)

    bool operator==(const TextAttributes&) const = default;
};

// Text with attribute runs: what the Markdown renderer makes and a QTextDocument is built from.
class StyledText {
public:
    struct Run {
        int length = 0;
        TextAttributes attributes;
    };

    const QString& text() const { return m_text; }
    int length() const { return int(m_text.size()); }
    const std::vector<Run>& runs() const { return m_runs; }

    void append(const QString& text, const TextAttributes& attributes);
    void append(const StyledText& other);

    // The attributes at a position; null outside the text.
    const TextAttributes* attributesAt(int position) const;

    StyledText slice(int from, int to) const;
    void truncate(int length);

    // Calls change on the attributes of every character from `from` up to `to`.
    void update(int from, int to, const std::function<void(TextAttributes&)>& change);

private:
    // Splits the run that holds position so that a run starts there; returns that run's index.
    size_t split(int position);

    QString m_text;
    std::vector<Run> m_runs;
};

} // namespace tollin
