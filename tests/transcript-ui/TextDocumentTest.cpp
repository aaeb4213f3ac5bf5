#include "TextDocument.h"

#include "LinkOpener.h"
#include "MarkdownRenderer.h"
#include "TextMeasurer.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace tollin {
namespace {

const Typography& typography()
{
    static const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    return typography;
}

struct Laid {
    std::unique_ptr<QTextDocument> document;

    explicit Laid(const QString& markdown, double width = 600,
                  const Typography& typography = tollin::typography())
        : document(makeDocument(MarkdownRenderer::render(markdown, typography, width), width))
    {
        document->documentLayout()->documentSize(); // lays everything out
    }

    QTextBlock block(int n) const { return document->findBlockByNumber(n); }

    // Where the character at a position of the block starts, from the document's left edge.
    double x(int blockNumber, int position) const
    {
        const QTextBlock b = block(blockNumber);
        const QTextLine line = b.layout()->lineForTextPosition(position);
        return b.layout()->position().x() + line.cursorToX(position);
    }

    double lineTop(int blockNumber, int line) const
    {
        const QTextBlock b = block(blockNumber);
        return b.layout()->position().y() + b.layout()->lineAt(line).y();
    }
};

// Indents in the design count from the text area's left edge; Qt's from the block's margin.
TEST(TextDocument, ListMarkersAndTextSitAtTheirIndents)
{
    const struct {
        const char* markdown;
        int block;
        double marker;
        double text;
    } cases[] = {
        {"- top", 0, 4, 18},
        {"- a\n  - nested", 1, 22, 36},
        {"> - quoted", 0, 18, 32},
        {"1. one\n2. two", 1, 4, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        Laid laid(c.markdown);
        EXPECT_DOUBLE_EQ(laid.x(c.block, 0), c.marker);
        EXPECT_DOUBLE_EQ(laid.x(c.block, int(laid.block(c.block).text().indexOf('\t')) + 1),
                         c.text);
    }
    // A wrapped list item's second line starts under the text, not under the marker.
    Laid wrapped("- " + QString("word ").repeated(40), 200);
    ASSERT_GT(wrapped.block(0).layout()->lineCount(), 1);
    EXPECT_DOUBLE_EQ(
        wrapped.block(0).layout()->position().x() + wrapped.block(0).layout()->lineAt(1).x(), 18);
}

// A number wider than the room before its text (10 and on, and most single digits at the largest
// text size) is followed by its text a space later, wherever the list stands: not at Qt's default
// tab grid, far across the column. The numbers that fit keep their text at the list's indent,
// and wrapped lines start there.
TEST(TextDocument, ItemTextFollowsANumberWiderThanItsRoom)
{
    const Typography large(16, std::nullopt, AssetCatalogue(), Appearance::light);
    const struct {
        const char* markdown;
        double marker; // where every marker starts
        double text;   // where the text of an item whose number fits starts
        const Typography& typography;
    } cases[] = {
        {"8. a\n9. b\n10. c\n11. d", 4, 18, typography()},
        {"99. a\n100. b", 4, 18, typography()},
        {"- a\n\n  9. b\n  10. c", 22, 36, typography()},
        {"> 1. a\n> 2. b\n> 3. c\n> 4. d\n> 5. e\n> 6. f\n> 7. g\n> 8. h\n> 9. i\n> 10. j", 18, 32,
         typography()},
        {"1. a\n2. b\n3. c\n4. d\n5. e\n6. f\n7. g\n8. h\n9. i", 4, 18, large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        const double space = QFontMetricsF(c.typography.body).horizontalAdvance(' ');
        Laid laid(c.markdown, 600, c.typography);
        int wide = 0;
        for (QTextBlock block = laid.document->begin(); block.isValid(); block = block.next()) {
            const int n = block.blockNumber();
            const int tab = int(block.text().indexOf('\t'));
            if (tab < 0 || !block.text().at(0).isDigit()) // the outer list's bullet
                continue;
            SCOPED_TRACE(block.text().toStdString());
            EXPECT_DOUBLE_EQ(laid.x(n, 0), c.marker);
            const double numberEnd = laid.x(n, tab);
            const double text = laid.x(n, tab + 1);
            if (numberEnd < c.text) {
                EXPECT_DOUBLE_EQ(text, c.text);
            } else {
                ++wide;
                EXPECT_GE(text, numberEnd + space);
                EXPECT_LE(text, numberEnd + space + 1);
            }
        }
        EXPECT_GE(wide, 1);
    }
    Laid wrapped("10. " + QString("word ").repeated(40), 200);
    ASSERT_GT(wrapped.block(0).layout()->lineCount(), 1);
    EXPECT_LT(wrapped.x(0, 4), 40);
    EXPECT_DOUBLE_EQ(
        wrapped.block(0).layout()->position().x() + wrapped.block(0).layout()->lineAt(1).x(), 18);
}

// The design adds one paragraph's spacing after to the next one's spacing before; Qt keeps only
// the larger of two neighbouring margins. Measured as the distance between the tops of two blocks'
// first lines, against a paragraph that follows with no spacing before.
TEST(TextDocument, SpacingBetweenParagraphsAddsUp)
{
    auto distance = [](const QString& markdown) {
        Laid laid(markdown);
        return laid.lineTop(1, 0) - laid.lineTop(0, 0);
    };
    const double plain = distance("para\n\nnext");
    EXPECT_DOUBLE_EQ(distance("para\n\n```\ncode\n```") - plain, 22);
    EXPECT_DOUBLE_EQ(distance("para\n\n## Heading") - plain, 14);
    const double afterCode = distance("```\na\n```\n\nnext");
    EXPECT_DOUBLE_EQ(distance("```\na\n```\n\n```\nb\n```") - afterCode, 22);
    EXPECT_DOUBLE_EQ(Laid("para").lineTop(0, 0), 0);
    EXPECT_DOUBLE_EQ(Laid("## Heading").lineTop(0, 0), 14);
}

TEST(TextDocument, LineSpacingGoesBelowEveryLineOfAParagraph)
{
    // The gap between two wrapped lines of one paragraph, with and without spacing.
    auto gap = [](std::optional<ParagraphStyle> paragraph) {
        TextAttributes attributes;
        attributes.font = typography().body;
        attributes.paragraph = paragraph;
        StyledText text;
        text.append("several words that wrap onto a second line", attributes);
        auto document = makeDocument(text, 80);
        document->documentLayout()->documentSize();
        const QTextLayout* layout = document->begin().layout();
        EXPECT_GE(layout->lineCount(), 2);
        return layout->lineAt(1).y() - layout->lineAt(0).y();
    };
    const double plain = gap(std::nullopt);
    ParagraphStyle spaced;
    spaced.lineSpacing = 4;
    EXPECT_DOUBLE_EQ(gap(spaced) - plain, 4);
    spaced.lineHeightMultiple = 1.0; // the font's own height: spacing still applies
    EXPECT_DOUBLE_EQ(gap(spaced) - plain, 4);
}

TEST(TextDocument, CodeBlockLinesStayInOneBlock)
{
    Laid laid("```\none\ntwo\nthree\n```");
    EXPECT_EQ(laid.document->blockCount(), 1);
    EXPECT_EQ(laid.block(0).layout()->lineCount(), 3);
    EXPECT_DOUBLE_EQ(laid.x(0, 0), 14);
}

double tableWidth(const QString& markdown)
{
    const StyledText wide = MarkdownRenderer::render(markdown, typography(), 10000);
    const int secondRow = int(wide.text().indexOf('\n')) + 1;
    return *wide.attributesAt(secondRow)->tableRule;
}

TEST(TextDocument, TableFitsAtExactlyItsWidthAndIsStackedOneBelow)
{
    const QString table = "| Name | Longer value |\n|---|---|\n| alpha | one two three |\n"
                          "| b | four |";
    const double width = tableWidth(table);
    Laid fits(table, width);
    ASSERT_EQ(fits.document->blockCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(fits.block(row).layout()->lineCount(), 1) << row;
        // The second column starts at its left stop: the first column's width plus the gap.
        EXPECT_DOUBLE_EQ(fits.x(row, int(fits.block(row).text().indexOf('\t')) + 1),
                         width - tableWidth("| Longer value |\n|---|\n| one two three |"))
            << row;
    }
    Laid stacked(table, width - 1);
    EXPECT_EQ(stacked.block(0).text(), "alpha");

    // Inside a quote the table needs its indent too.
    Laid quoted("> " + QString(table).replace("\n", "\n> "), width + 13);
    EXPECT_EQ(quoted.block(0).text(), "alpha");
    Laid quotedFits("> " + QString(table).replace("\n", "\n> "), width + 14);
    EXPECT_EQ(quotedFits.block(0).text(), "Name\tLonger value");
    EXPECT_DOUBLE_EQ(quotedFits.x(0, 0), 14);
}

// A table that fits lays every row out on one line at the narrowest width it fits, also when a
// row ends in a letter that leans past its advance (italic), which Qt counts when it breaks lines.
TEST(TextDocument, TableEndingInAnOverhangingLetterFitsOnItsLines)
{
    const char* cells[] = {
        "*italic words here*", "*staff*", "***both at once f***", "**bold**", "plain",
        "*x* `code`"};
    for (const char* cell : cells) {
        for (const char* quote : {"", "> "}) {
            const QString table = QString("%1| key | value |\n%1|---|---|\n%1| %2 | %2 |\n"
                                          "%1| k | %2 |")
                                      .arg(quote, cell);
            SCOPED_TRACE(table.toStdString());
            const double width = tableWidth(table) + (*quote ? 14 : 0);
            Laid fits(table, width);
            ASSERT_EQ(fits.document->blockCount(), 3);
            for (int row = 0; row < 3; ++row)
                EXPECT_EQ(fits.block(row).layout()->lineCount(), 1) << row;
        }
    }
}

TEST(TextDocument, AlignedColumnsMeetTheirStops)
{
    const QString table = "| k | right | mid |\n|---|--:|:-:|\n| key | 1 | x |\n"
                          "| k | 12345 | xxxxxxx |";
    Laid laid(table);
    const StyledText rendered = MarkdownRenderer::render(table, typography(), 600);
    const auto& stops = rendered.attributesAt(0)->paragraph->tabStops;
    ASSERT_EQ(stops.size(), 2u);
    ASSERT_EQ(stops[0].alignment, TabStop::Alignment::right);
    ASSERT_EQ(stops[1].alignment, TabStop::Alignment::center);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QStringList cells = laid.block(row).text().split('\t');
        const int secondEnd = int(cells[0].size() + 1 + cells[1].size());
        EXPECT_NEAR(laid.x(row, secondEnd), stops[0].location, 0.5);
        const int thirdStart = secondEnd + 1;
        const double middle =
            (laid.x(row, thirdStart) + laid.x(row, thirdStart + int(cells[2].size()))) / 2;
        EXPECT_NEAR(middle, stops[1].location, 0.5);
    }
}

TEST(TextDocument, StackedValuesAlignAtTheValuePosition)
{
    // Width 300: the long label is capped at 0.35 × 300 = 105, so values start at 117.
    const QString table = "| Item | A label much longer than a hundred points |\n|---|---|\n"
                          "| first | " +
                          QString("value ").repeated(20) + "|";
    Laid laid(table, 300);
    EXPECT_EQ(laid.block(0).text(), "first");
    const QTextBlock detail = laid.block(1);
    const int value = int(detail.text().indexOf('\t')) + 1;
    EXPECT_DOUBLE_EQ(laid.x(1, value), 117);
    ASSERT_GT(detail.layout()->lineCount(), 1);
    EXPECT_DOUBLE_EQ(detail.layout()->position().x() + detail.layout()->lineAt(1).x(), 117);
}

// A label longer than the label column (which is at most 0.35 of the width) is followed by its
// value a space later, as an item's text follows a long number: not at Qt's default tab grid,
// which set the value far off, or up against a label that ends just before a grid line.
TEST(TextDocument, StackedValueFollowsALabelLongerThanItsColumn)
{
    const double space = QFontMetricsF(typography().body).horizontalAdvance(' ');
    const QString table = "| Run | short | Learning rate schedules | Validation accuracy | "
                          "Another label here | Label of some length |\n|---|---|---|---|---|---|\n"
                          "| first | 1 | 2 | 3 | 4 | 5 |";
    Laid laid(table, 300);
    ASSERT_EQ(laid.document->blockCount(), 6);
    int longer = 0;
    for (int n = 1; n < 6; ++n) {
        SCOPED_TRACE(laid.block(n).text().toStdString());
        ASSERT_EQ(laid.block(n).layout()->lineCount(), 1);
        const int tab = int(laid.block(n).text().indexOf('\t'));
        const double labelEnd = laid.x(n, tab);
        const double value = laid.x(n, tab + 1);
        if (labelEnd < 117) {
            EXPECT_DOUBLE_EQ(value, 117);
        } else {
            ++longer;
            EXPECT_GE(value, labelEnd + space);
            EXPECT_LE(value, labelEnd + space + 2); // whole points, measured up
        }
    }
    EXPECT_EQ(longer, 4);
}

TEST(TextDocument, CopyingLeavesOutTheChipPaddingAndBreaksLines)
{
    const struct {
        const char* markdown;
        const char* copied;
    } cases[] = {
        {"run `ls -l` now", "run ls -l now"},
        {"`a``b`", "a``b"},
        {"para\n\n```\nx\ny\n```", "para\nx\ny"},
        {"a  \nb", "a\nb"},
    };
    for (const auto& c : cases) {
        Laid laid(c.markdown);
        QTextCursor all(laid.document.get());
        all.select(QTextCursor::Document);
        EXPECT_EQ(copiedText(all), c.copied) << c.markdown;
        const StyledText styled = MarkdownRenderer::render(c.markdown, typography(), 600);
        EXPECT_EQ(copiedText(styled, 0, styled.length()), c.copied) << c.markdown;
    }
    // A part of a chip copies the code it covers.
    Laid laid("x `code` y");
    QTextCursor part(laid.document.get());
    part.setPosition(2);
    part.setPosition(5, QTextCursor::KeepAnchor);
    EXPECT_EQ(copiedText(part), "co");
    EXPECT_EQ(copiedText(MarkdownRenderer::render("x `code` y", typography(), 600), 2, 5), "co");
}

// Qt breaks a block at more characters than the line feed; agent text, a tool's title or a
// notice may hold any of them. The document keeps one block per paragraph of the text, at the
// text's positions, and the break reads as a line break.
TEST(TextDocument, CharactersQtBreaksBlocksAtStayInTheirParagraph)
{
    for (const char16_t breaking : {u'\r', u'\u2029', u'\ufdd0', u'\ufdd1'}) {
        const QString text = QString("one") + QChar(breaking) + "two\nthree";
        StyledText styled;
        TextAttributes attributes;
        attributes.font = typography().body;
        styled.append(text, attributes);
        const auto document = makeDocument(styled, 300);
        EXPECT_EQ(document->blockCount(), 2) << int(breaking);
        EXPECT_EQ(document->characterCount() - 1, text.size()) << int(breaking);
        EXPECT_EQ(document->findBlockByNumber(1).text(), "three") << int(breaking);
        // A styled text copies as its document does.
        QTextCursor all(document.get());
        all.select(QTextCursor::Document);
        EXPECT_EQ(copiedText(styled, 0, styled.length()), copiedText(all)) << int(breaking);
        QTextCursor part(document.get());
        part.setPosition(2);
        part.setPosition(9, QTextCursor::KeepAnchor);
        EXPECT_EQ(copiedText(styled, 2, 9), copiedText(part)) << int(breaking);
    }
    Laid laid(QString("one\u2029two"));
    QTextCursor all(laid.document.get());
    all.select(QTextCursor::Document);
    EXPECT_EQ(copiedText(all), "one\ntwo");
}

TEST(TextDocument, LinksCarryTheirAddress)
{
    Laid laid("[site](https://example.com/x?q=1)");
    QTextCursor cursor(laid.document.get());
    cursor.setPosition(1);
    EXPECT_TRUE(cursor.charFormat().isAnchor());
    EXPECT_EQ(cursor.charFormat().anchorHref(), "https://example.com/x?q=1");
}

// What a document reads and how it is laid out, block by block: the frame, each block's formats
// and its text as stretches of one character format (however Qt cut them into fragments), and
// where each block's layout stands.
struct Described {
    std::string text;                 // positions, line counts, stretches of text, size
    std::vector<QTextFormat> formats; // the frame's, then per block its own and its stretches'

    bool operator==(const Described&) const = default;
};

Described described(const QTextDocument& document)
{
    const QSizeF size = TextMeasurer::size(document); // lays it out
    Described out;
    out.formats.push_back(document.rootFrame()->frameFormat());
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        text += QString("block %1 at %2 lines %3\n")
                    .arg(block.blockNumber())
                    .arg(block.layout()->position().y())
                    .arg(block.layout()->lineCount());
        out.formats.push_back(block.blockFormat());
        out.formats.push_back(block.charFormat());
        QString stretch;
        bool any = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!any || fragment.charFormat() != out.formats.back()) {
                if (any)
                    text += "  [" + stretch + "]\n";
                out.formats.push_back(fragment.charFormat());
                stretch.clear();
                any = true;
            }
            stretch += fragment.text();
        }
        if (any)
            text += "  [" + stretch + "]\n";
    }
    text += QString("size %1 x %2").arg(size.width()).arg(size.height());
    out.text = text.toStdString();
    return out;
}

// A message streamed in chunks and written into one document chunk by chunk reads and lays out
// exactly as a document made afresh from the whole text, at every cut of every case.
TEST(TextDocument, UpdatingInPlaceEqualsMakingAnew)
{
    const char* const cases[] = {
        "Intro paragraph.\n\nSecond *one* with `code` and more words to wrap the line once or "
        "twice at this narrow width.\n\nThird.",
        "# Heading\n\nText.\n\n- item one\n- item two\n\n  continued\n\n```\ncode\n\nmore\n```\n"
        "\nAfter.",
        "Lead.\n\nname | value\n---|---:\nalpha | 1\nbeta | 22\n\nTail text.\n\n> quote\n\nend",
        "One.\n\nTwo.\n\nThree.\n\nFour.",
        "One\u2029half.\n\nTwo\r.\n\n```\nx\r\ny\n```\n\nThree.\n\nFour.\n\nFive.",
    };
    for (const char* markdown : cases) {
        const QString text = QString::fromUtf8(markdown);
        for (const int step : {1, 5, 13}) {
            std::unique_ptr<QTextDocument> live;
            StyledText shown;
            int updated = 0;
            for (qsizetype cut = 0; cut < text.size() + step; cut += step) {
                const StyledText next = MarkdownRenderer::render(text.left(cut), typography(), 300);
                if (live && updateDocument(*live, shown, next)) {
                    ++updated;
                } else {
                    live = makeDocument(next, 300);
                }
                TextMeasurer::size(*live); // laid out before the next update, as in a row
                shown = next;
                const auto fresh = makeDocument(next, 300);
                const Described a = described(*live);
                const Described b = described(*fresh);
                ASSERT_EQ(a.text, b.text) << markdown << " step " << step << " cut " << cut;
                ASSERT_TRUE(a == b) << markdown << " step " << step << " cut " << cut;
            }
            EXPECT_GT(updated, 0) << markdown;
        }
    }
}

// Agent text may hand on mail addresses too; a paper's links from the paper service only web pages.
TEST(LinkOpener, OpensOnlyWebAddressesAndMailWhereAllowed)
{
    const struct {
        const char* url;
        bool web;
        bool mail;
    } cases[] = {
        {"https://example.com/a", true, true},
        {"http://example.com", true, true},
        {"HTTPS://example.com", true, true},
        {"mailto:someone@example.com", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"vscode://file/x", false, false},
        {"ssh://host", false, false},
        {"relative/path", false, false},
        {"//example.com/a", false, false},
        {"https://", false, false},
        {"http:///no-host", false, false},
        {"mailto:", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        for (const auto mail : {LinkOpener::Mail::refused, LinkOpener::Mail::allowed}) {
            const bool opens = mail == LinkOpener::Mail::allowed ? c.mail : c.web;
            std::vector<QUrl> handed;
            LinkOpener opener([&](const QUrl& url) { handed.push_back(url); }, mail);
            EXPECT_EQ(opener.open(QUrl(c.url)), opens) << c.url;
            EXPECT_EQ(opener.open(std::string(c.url)), opens) << c.url;
            EXPECT_EQ(handed.size(), opens ? 2u : 0u) << c.url;
        }
        EXPECT_EQ(LinkOpener::isOpenable(QUrl(c.url)), c.web) << c.url;
    }
}

} // namespace
} // namespace tollin
