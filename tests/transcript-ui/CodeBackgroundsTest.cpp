/*
 * Checks the geometry and colours of what is painted behind code and tables: boxes around code
 * blocks, rules between table rows and chips behind inline code. Most tests render Markdown into a
 * laid-out document, walk its blocks and compare the returned rectangles with the text lines
 * themselves. Others set a single property by hand, to reach values the renderer would not give.
 * The last test paints into an image and reads pixels back.
 */
#include "CodeBackgrounds.h"

#include "MarkdownRenderer.h"
#include "TextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// Built once and shared by the tests. The empty catalogue and fixed light appearance keep it
// independent of the shipped colours and the desktop's palette.
const Typography& typography()
{
    static const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    return typography;
}

// Renders and lays out in one step, with the same width for both. Asking for documentSize() forces
// the layout, which Qt otherwise does lazily; without it the blocks could have no lines to measure
// yet.
std::unique_ptr<QTextDocument> laidOut(const QString& markdown, double width = 400)
{
    auto document = makeDocument(MarkdownRenderer::render(markdown, typography(), width), width);
    document->documentLayout()->documentSize();
    return document;
}

// QTextLine gives its position relative to the block, so the block's own position is added to get
// document coordinates, the ones the tested rectangles use.
QRectF lineRect(const QTextBlock& block, int line)
{
    const QTextLine l = block.layout()->lineAt(line);
    return QRectF(block.layout()->position() + QPointF(l.x(), l.y()),
                  QSizeF(l.width(), l.height()));
}

// An empty fence between paragraphs, or before one, is a paragraph of its own: it shows its box
// around one empty line instead of a blank gap.
TEST(CodeBackgrounds, CodeBlockSpansTheWidthAndOverhangsItsLinesByTen)
{
    for (const char* markdown : {"```\none line\n```", "intro\n\n```\na\nb\nc\n```\n\nafter",
                                 "intro\n\n```\n```\n\nafter", "```\n```\n\nafter"}) {
        SCOPED_TRACE(markdown);
        auto document = laidOut(markdown);
        int rects = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            auto rect = CodeBackgrounds::codeBlockRect(*document, block);
            if (!rect)
                continue;
            ++rects;
            const int lines = block.layout()->lineCount();
            EXPECT_EQ(rect->x(), 0);
            EXPECT_EQ(rect->width(), 400);
            // The box is measured from the first line to the last, so one formula serves one line,
            // three lines and the single empty line of an empty fence.
            EXPECT_DOUBLE_EQ(rect->top(), lineRect(block, 0).top() - 10);
            EXPECT_DOUBLE_EQ(rect->bottom(), lineRect(block, lines - 1).bottom() + 10);
        }
        // A fence of three lines still gives one box, because it is a single block with line
        // breaks inside, and the paragraphs around it give none.
        EXPECT_EQ(rects, 1);
    }
}

// Builds a one-block document with the given block property.
std::unique_ptr<QTextDocument> withBlockProperty(int property, const QVariant& value)
{
    auto document = std::make_unique<QTextDocument>();
    // With no margin the block starts at 0, which is what the exact rectangles expected below rely
    // on.
    document->setDocumentMargin(0);
    document->setTextWidth(300);
    QTextCursor cursor(document.get());
    QTextBlockFormat format;
    // An invalid value leaves the property unset, which gives the case of a block without any
    // mark.
    if (value.isValid())
        format.setProperty(property, value);
    cursor.setBlockFormat(format);
    cursor.insertText("text");
    document->documentLayout()->documentSize();
    return document;
}

TEST(CodeBackgrounds, MarksOfAnotherTypeDrawNothing)
{
    // QVariant would convert the string "true" to a true bool, so this fails if the mark is read
    // by conversion instead of by its type. The string "40" below does the same for numbers.
    const QVariant values[] = {QVariant(false), QVariant(QString("true")), QVariant()};
    for (const QVariant& value : values) {
        auto document = withBlockProperty(TextProperty::codeBlock, value);
        EXPECT_FALSE(CodeBackgrounds::codeBlockRect(*document, document->begin()));
    }
    auto notANumber = withBlockProperty(TextProperty::tableRule, QString("40"));
    EXPECT_FALSE(CodeBackgrounds::tableRuleRect(*notANumber, notANumber->begin()));
    // Without a paragraph style the rule starts at the container's left edge.
    auto bare = withBlockProperty(TextProperty::tableRule, 40.0);
    auto rule = CodeBackgrounds::tableRuleRect(*bare, bare->begin());
    ASSERT_TRUE(rule);
    // The rule is 1 high and centred on the block's top edge at 0, so it runs from -0.5 to 0.5.
    // Its width is the property's value, 40.
    EXPECT_EQ(*rule, QRectF(0, -0.5, 40, 1));
}

TEST(CodeBackgrounds, RulesSitAboveBodyRowsAtTheTopOfTheirSpacing)
{
    const QString table = "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |";
    // Runs the same table plain and inside a quote. The copy is needed because replace() changes
    // the string it is called on.
    for (const QString& markdown : {table, "> " + QString(table).replace("\n", "\n> ")}) {
        SCOPED_TRACE(markdown.toStdString());
        auto document = laidOut(markdown);
        // One level of quote indents its content by 14, and the rules have to start there too.
        const double indent = markdown.startsWith('>') ? 14 : 0;
        std::vector<QRectF> rules;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (auto rect = CodeBackgrounds::tableRuleRect(*document, block)) {
                rules.push_back(*rect);
                // Centred on the top edge of the row's spacing before (7).
                EXPECT_DOUBLE_EQ(rect->center().y(), lineRect(block, 0).top() - 7);
            }
        }
        // Four rows give three rules: the header row has none above it.
        ASSERT_EQ(rules.size(), 3u);
        for (const QRectF& rule : rules) {
            EXPECT_EQ(rule.x(), indent);
            EXPECT_EQ(rule.height(), 1);
            EXPECT_GT(rule.width(), 0);
        }
    }
}

// A body row whose first cell is empty is an empty line of its own (a one-column row in the
// aligned layout, a record's title when the table is stacked): it is still a row, and its rule
// separates it from the row above.
TEST(CodeBackgrounds, RowsThatAreEmptyLinesKeepTheirRules)
{
    // The aligned table has three body rows, each with a rule, so 3. At a width of 200 the other
    // table is stacked into three records, and the first record has no rule above it, so 2.
    const struct {
        const char* layout;
        const char* markdown;
        double width;
        int rules;
    } cases[] = {
        {"aligned", "| only |\n|---|\n| one |\n|  |\n| three |", 400, 3},
        {"stacked",
         "| name | a long header | another long header |\n|---|---|---|\n"
         "| one | 1 | 2 |\n|  | 3 | 4 |\n| three | 5 | 6 |",
         200, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        auto document = laidOut(c.markdown, c.width);
        int rules = 0;
        bool emptyRowRuled = false;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (auto rect = CodeBackgrounds::tableRuleRect(*document, block)) {
                ++rules;
                // The spacing is read from the block, because it differs between the two layouts.
                EXPECT_DOUBLE_EQ(rect->center().y(),
                                 lineRect(block, 0).top() - block.blockFormat().doubleProperty(
                                                                TextProperty::spacingBefore));
                // Remembers whether some ruled block had no text. The count alone would not show
                // that it was the empty row that kept its rule.
                emptyRowRuled = emptyRowRuled || block.text().isEmpty();
            }
        }
        EXPECT_EQ(rules, c.rules);
        EXPECT_TRUE(emptyRowRuled);
    }
}

TEST(CodeBackgrounds, ChipsCoverTheirRunPerLine)
{
    auto document = laidOut("say `hello` now");
    const QTextBlock block = document->begin();
    auto chips = CodeBackgrounds::chipRects(*document, block);
    ASSERT_EQ(chips.size(), 1u);
    const QTextLine line = block.layout()->lineAt(0);
    // "say " takes positions 0 to 3. The chip is "hello" with a thin space on either side, 7
    // characters, so it runs from 4 to 11.
    EXPECT_DOUBLE_EQ(chips[0].left(), line.cursorToX(4));
    EXPECT_DOUBLE_EQ(chips[0].right(), line.cursorToX(11));
    const QFontMetricsF mono(typography().mono);
    EXPECT_DOUBLE_EQ(chips[0].height(), mono.ascent() + mono.descent() + 4);
    // The chip follows the mono font's height around the shared baseline, not the line's height: 2
    // above the ascent and 2 below the descent, which are the 4 in the height.
    EXPECT_DOUBLE_EQ(chips[0].top(), line.y() + line.ascent() - mono.ascent() - 2);

    // A chip broken across lines is one chip on each.
    auto narrow = laidOut("x `" + QString("abc ").repeated(30) + "` y", 150);
    const QTextBlock wrapped = narrow->begin();
    // Makes sure the text did wrap, to more than two lines, so that a middle line filled by the
    // chip alone is covered as well.
    ASSERT_GT(wrapped.layout()->lineCount(), 2);
    EXPECT_EQ(CodeBackgrounds::chipRects(*narrow, wrapped).size(),
              size_t(wrapped.layout()->lineCount()));

    // A chip whose text has no font of its own is 11 + 3 + 4 high.
    QTextDocument bare;
    QTextCursor cursor(&bare);
    QTextCharFormat chip;
    // The format has only the chip mark and no font, so the height must come from the fallback
    // numbers.
    chip.setProperty(TextProperty::codeChip, true);
    cursor.insertText("c", chip);
    bare.documentLayout()->documentSize();
    auto bareChips = CodeBackgrounds::chipRects(bare, bare.begin());
    ASSERT_EQ(bareChips.size(), 1u);
    EXPECT_EQ(bareChips[0].height(), 18);
}

TEST(CodeBackgrounds, FillShowsSurfaceOverPaper)
{
    AssetCatalogue catalogue;
    // With Surface missing, and then with only Paper set, no overlay can be worked out, and the
    // system fill is returned as it is.
    EXPECT_EQ(CodeBackgrounds::codeFill(catalogue, Appearance::light),
              systemColor(SystemColor::quaternaryFill, Appearance::light));
    catalogue.setColor("Paper", QColor(255, 255, 255), QColor(0, 0, 0));
    EXPECT_EQ(CodeBackgrounds::codeFill(catalogue, Appearance::dark),
              systemColor(SystemColor::quaternaryFill, Appearance::dark));
    catalogue.setColor("Surface", QColor(230, 230, 230), QColor(51, 51, 51));
    // The fill is black or white with the alpha that turns Paper into Surface. In light, 255 has
    // to fall to 230, so black at 25/255; in dark, 0 has to rise to 51, so white at 51/255, which
    // is 0.2.
    const QColor light = CodeBackgrounds::codeFill(catalogue, Appearance::light);
    EXPECT_EQ(light.rgb(), QColor(Qt::black).rgb());
    EXPECT_NEAR(light.alphaF(), 25 / 255.0, 1e-3);
    const QColor dark = CodeBackgrounds::codeFill(catalogue, Appearance::dark);
    EXPECT_EQ(dark.rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(dark.alphaF(), 0.2, 1e-3);
    catalogue.setColor("Surface", QColor(255, 255, 255), QColor(0, 0, 0));
    // Surface equal to Paper needs no overlay, so the alpha is 0.
    EXPECT_EQ(CodeBackgrounds::codeFill(catalogue, Appearance::light).alpha(), 0);

    // The shipped colours reproduce Surface over Paper to within rounding.
    const AssetCatalogue& shipped = AssetCatalogue::application();
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QColor fill = CodeBackgrounds::codeFill(shipped, appearance);
        const QColor paper = *shipped.color("Paper", appearance);
        const QColor surface = *shipped.color("Surface", appearance);
        // Ordinary source-over blending, worked out for the red channel only: the fill weighted by
        // its alpha plus Paper weighted by the rest.
        const double over = fill.redF() * fill.alphaF() + paper.redF() * (1 - fill.alphaF());
        EXPECT_NEAR(over, surface.redF(), 0.02);
    }
}

// Draws a code block on Paper and looks at the pixels: the fill inside, the outline at the edge,
// Paper outside, and the glyphs over the fill.
TEST(CodeBackgrounds, RenderedCodeBlockShowsFillOutlineAndGlyphs)
{
    const AssetCatalogue& catalogue = AssetCatalogue::application();
    const Appearance appearance = Appearance::light;
    const QColor paper = *catalogue.color("Paper", appearance);
    const QColor surface = *catalogue.color("Surface", appearance);
    auto document = laidOut("```\nMMMM\n```", 200);
    const auto rect = CodeBackgrounds::codeBlockRect(*document, document->begin());
    ASSERT_TRUE(rect);

    // The 20 extra rows leave bare Paper below the box for the outside check.
    QImage image(200, int(rect->bottom()) + 20, QImage::Format_ARGB32);
    image.fill(paper);
    QPainter painter(&image);
    CodeBackgrounds::draw(painter, *document, QRectF(image.rect()), catalogue, appearance);
    painter.end();

    // Allows 3 steps per channel, since blending a translucent fill in 8 bits does not land
    // exactly on Surface.
    auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3;
    };
    const int middle = int(rect->center().y());
    // At x = 190 the pixel is inside the 200-wide box but well to the right of the four letters,
    // so only the fill shows.
    EXPECT_TRUE(near(image.pixelColor(190, middle), surface))
        << image.pixelColor(190, middle).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(100, int(rect->bottom()) + 5), paper));
    // The top edge must match neither Surface nor Paper; a box drawn without its outline would
    // match one of them.
    EXPECT_FALSE(near(image.pixelColor(100, int(rect->top())), surface));
    EXPECT_FALSE(near(image.pixelColor(100, int(rect->top())), paper));
    int ink = 0;
    // Code text is indented by 14, so this stretch of the middle row crosses the letters. A
    // lightness under 100 is far darker than the light fill, so it can only come from a glyph.
    for (int x = 14; x < 60; ++x) {
        if (image.pixelColor(x, middle).lightness() < 100)
            ++ink;
    }
    EXPECT_GT(ink, 0) << "the glyphs are drawn over the fill";
}

} // namespace
} // namespace tollin
