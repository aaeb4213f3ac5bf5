#include "MenuLabel.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>
#include <gtest/gtest.h>

using namespace tollin;

namespace {

// The ends of the characters of a text, as a reader counts characters.
std::vector<qsizetype> characterEnds(const QString& text)
{
    std::vector<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary())
        ends.push_back(end);
    return ends;
}

} // namespace

// Names an agent gives for its models and modes can hold anything. Cut to any width, the label
// shows the name from its first letter up to the end of a whole character, without the spaces
// before the cut, followed by an ellipsis; as much of it as fits, and the first character at
// least.
TEST(MenuLabel, OddNamesAreCutAtAWholeCharacterThatFits)
{
    const QString spaces(1000, QLatin1Char(' '));
    const QString zeroWidth(1000, QChar(0x200B));
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"plain", "claude-sonnet-4-thinking"},
        {"leading spaces", spaces + "gpt-5 codex"},
        {"inner spaces", "gpt" + spaces + "-5 codex"},
        {"zero-width spaces", "o" + zeroWidth + "4-mini deep"},
        {"combining marks", QString::fromUtf8("e\u0301e\u0301e\u0301 mode\u0308l\u0308 large")},
        {"emoji sequences",
         QString::fromUtf8("\U0001F469\u200D\U0001F4BB\U0001F469\u200D\U0001F4BB agent \U0001F1F3\U0001F1F1")},
        {"right to left", QString::fromUtf8("\u05de\u05d5\u05d3\u05dc \u05d2\u05d3\u05d5\u05dc mini")},
        {"newline", "two\nlines of a name"},
    };
    const QString ellipsis(QChar(0x2026));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MenuLabel label;
        label.setTexts(c.text);
        const QFontMetrics metrics(label.font());
        qsizetype start = 0;
        while (c.text.at(start).isSpace())
            ++start;
        const std::vector<qsizetype> ends = characterEnds(c.text);
        const int chrome = label.compactWidth() - metrics.horizontalAdvance(c.text);
        // From the narrowest up through the widths where a few words show.
        for (int width = label.narrowestWidth(); width <= std::min(label.wholeWidth(), 400);
             width += 3) {
            SCOPED_TRACE(width);
            label.resize(width, MenuLabel::labelHeight);
            const QString shown = label.shownText();
            if (shown == c.text)
                continue;
            ASSERT_TRUE(shown.endsWith(ellipsis)) << shown.toStdString();
            const QString head = shown.chopped(1);
            ASSERT_FALSE(head.isEmpty());
            EXPECT_FALSE(head.back().isSpace());
            // The head is the text from its first letter, up to the end of a character.
            ASSERT_TRUE(c.text.mid(start).startsWith(head)) << shown.toStdString();
            const qsizetype cut = start + head.size();
            EXPECT_NE(std::find(ends.begin(), ends.end(), cut), ends.end()) << cut;
            const int room = width - chrome;
            const bool firstCharacter = cut == *std::upper_bound(ends.begin(), ends.end(), start);
            if (!firstCharacter) {
                EXPECT_LE(metrics.horizontalAdvance(shown), room);
            }
            // The next character that is not a space would not have fitted.
            qsizetype after = cut;
            while (after < c.text.size() && c.text.at(after).isSpace())
                ++after;
            const auto next = std::upper_bound(ends.begin(), ends.end(), after);
            if (next != ends.end() && *next < c.text.size()) {
                const QString longer = c.text.mid(start, *next - start).trimmed();
                EXPECT_GT(metrics.horizontalAdvance(longer + ellipsis), room)
                    << longer.toStdString();
            }
        }
    }
}
