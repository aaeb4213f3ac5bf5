#include "MarkdownRenderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tollin {
namespace {

const Typography& typography()
{
    static const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    return typography;
}

enum class Font { any, body, mono, heading1, heading3, bold, italic, boldItalic, semibold };
enum class Color { any, ink, muted };

QFont expectedFont(Font font)
{
    const Typography& t = typography();
    QFont f = t.body;
    switch (font) {
    case Font::mono:
        return t.mono;
    case Font::heading1:
        return t.heading.at(1);
    case Font::heading3:
        return t.heading.at(3);
    case Font::bold:
        f.setBold(true);
        return f;
    case Font::italic:
        f.setItalic(true);
        return f;
    case Font::boldItalic:
        f.setBold(true);
        f.setItalic(true);
        return f;
    case Font::semibold:
        f.setWeight(QFont::DemiBold);
        return f;
    default:
        return f;
    }
}

// What one character of the output must carry; unset fields are not checked.
struct Probe {
    int at = 0;
    Font font = Font::any;
    Color color = Color::any;
    std::optional<bool> codeChip;
    std::optional<bool> codeBlock;
    std::optional<bool> strikethrough;
    std::optional<bool> underline;
    std::optional<double> firstLineHeadIndent;
    std::optional<double> headIndent;
    const char* link = nullptr;
};

struct Case {
    const char* markdown;
    const char16_t* text;
    std::vector<Probe> probes;
};

void check(const Case& c, const StyledText& output)
{
    SCOPED_TRACE(c.markdown);
    EXPECT_EQ(output.text(), QString::fromUtf16(c.text));
    int position = 0;
    for (const StyledText::Run& run : output.runs()) {
        // Every stretch carries a font, a colour and a paragraph style.
        EXPECT_TRUE(run.attributes.font && run.attributes.color && run.attributes.paragraph)
            << "run at " << position;
        EXPECT_FALSE(run.attributes.widthDependent) << "run at " << position;
        position += run.length;
    }
    for (const Probe& probe : c.probes) {
        SCOPED_TRACE(probe.at);
        const TextAttributes* attributes = output.attributesAt(probe.at);
        ASSERT_TRUE(attributes);
        if (probe.font != Font::any) {
            EXPECT_EQ(attributes->font, expectedFont(probe.font));
        }
        if (probe.color != Color::any) {
            EXPECT_EQ(attributes->color,
                      probe.color == Color::ink ? typography().ink : typography().muted);
        }
        if (probe.codeChip) {
            EXPECT_EQ(attributes->codeChip, *probe.codeChip);
        }
        if (probe.codeBlock) {
            EXPECT_EQ(attributes->codeBlock, *probe.codeBlock);
        }
        if (probe.strikethrough) {
            EXPECT_EQ(attributes->strikethrough, *probe.strikethrough);
        }
        if (probe.underline) {
            EXPECT_EQ(attributes->underline, *probe.underline);
        }
        if (probe.firstLineHeadIndent) {
            EXPECT_EQ(attributes->paragraph->firstLineHeadIndent, *probe.firstLineHeadIndent);
        }
        if (probe.headIndent) {
            EXPECT_EQ(attributes->paragraph->headIndent, *probe.headIndent);
        }
        if (probe.link) {
            ASSERT_TRUE(attributes->link);
            EXPECT_EQ(attributes->link->toString(), probe.link);
        } else {
            EXPECT_FALSE(attributes->link);
        }
    }
}

TEST(MarkdownRenderer, Blocks)
{
    const Case cases[] = {
        {"", u"", {}},
        {"\n\n   \n", u"", {}},
        {"# Title", u"Title", {{.at = 0, .font = Font::heading1, .color = Color::ink}}},
        {"##### Five", u"Five", {{.at = 0, .font = Font::heading3}}},
        {"A\n\nB", u"A\nB", {{.at = 0, .font = Font::body, .firstLineHeadIndent = 0}}},
        // A code block is one paragraph; its closing line feed goes with the final trim.
        {"```\na\nb\n```",
         u"a\u2028b",
         {{.at = 0, .font = Font::mono, .codeBlock = true, .firstLineHeadIndent = 14},
          {.at = 2, .codeBlock = true}}},
        {"```\na\n\n```", u"a\u2028", {{.at = 1, .codeBlock = true}}},
        {"text\n\n```sh\nls\n```\n\nafter",
         u"text\nls\nafter",
         {{.at = 0, .codeBlock = false},
          {.at = 7, .codeBlock = true},
          {.at = 8, .codeBlock = false}}},
        {"- x\n- y",
         u"\u2022\tx\n\u2022\ty",
         {{.at = 0, .color = Color::muted, .firstLineHeadIndent = 4, .headIndent = 18},
          {.at = 2, .font = Font::body, .color = Color::ink}}},
        {"3. a\n7. b", u"3.\ta\n4.\tb", {{.at = 0, .color = Color::muted}}},
        {"- a\n  - b",
         u"\u2022\ta\n\u2022\tb",
         {{.at = 0, .firstLineHeadIndent = 4}, {.at = 4, .firstLineHeadIndent = 22}}},
        {"- [x] done", u"\u2022\tdone", {}},
        {"- a\n\n  second",
         u"\u2022\ta\nsecond",
         {{.at = 4, .firstLineHeadIndent = 0, .headIndent = 0}}},
        {"> - a", u"\u2022\ta", {{.at = 0, .firstLineHeadIndent = 18, .headIndent = 32}}},
        {"- ```\n  code\n  ```", u"code", {{.at = 0, .codeBlock = true}}},
        {"> quote", u"quote", {{.at = 0, .color = Color::muted, .firstLineHeadIndent = 14}}},
        // A quote or an item without content shows nothing, not its marker.
        {"a\n\n>\n\nb", u"a\nb", {}},
        {"- a\n  >\n- b", u"\u2022\ta\n\u2022\tb", {}},
        {"> quote\n>\n> > ", u"quote", {}},
        {"> ```\n> x\n> ```", u"x", {{.at = 0, .color = Color::muted, .firstLineHeadIndent = 14}}},
        {"---", u"\u2014\u2014\u2014", {{.at = 0, .font = Font::body, .color = Color::muted}}},
        {"<div>\nhi\n</div>", u"<div>\nhi\n</div>", {{.at = 0, .font = Font::body}}},
        {"\"Quotes\" -- and...", u"\u201cQuotes\u201d \u2013 and\u2026", {}},
    };
    for (const Case& c : cases)
        check(c, MarkdownRenderer::render(QString::fromUtf8(c.markdown), typography(), 600));
}

TEST(MarkdownRenderer, Inlines)
{
    const Case cases[] = {
        {"`ls`",
         u"\u2009ls\u2009",
         {{.at = 0, .font = Font::body, .codeChip = true},
          {.at = 1, .font = Font::mono, .codeChip = true},
          {.at = 3, .font = Font::body, .codeChip = true}}},
        {"a `b` c",
         u"a \u2009b\u2009 c",
         {{.at = 1, .codeChip = false}, {.at = 5, .codeChip = false}}},
        {"***x***", u"x", {{.at = 0, .font = Font::boldItalic}}},
        {"*`c`*",
         u"\u2009c\u2009",
         {{.at = 0, .font = Font::italic}, {.at = 1, .font = Font::mono}}},
        {"## a `c`",
         u"a \u2009c\u2009",
         {{.at = 2, .font = Font::any}, {.at = 3, .font = Font::mono}}},
        {"~~gone~~", u"gone", {{.at = 0, .strikethrough = true}}},
        {"a\nb", u"a b", {}},
        {"a  \nb", u"a\u2028b", {}},
        {"a\\\nb", u"a\u2028b", {}},
        {"![alt text](x.png)", u"alt text", {{.at = 0, .font = Font::body, .color = Color::ink}}},
        {"<b>x</b>", u"<b>x</b>", {{.at = 0, .font = Font::body}}},
        {"> [l](https://example.com/a)",
         u"l",
         {{.at = 0, .color = Color::ink, .underline = true, .link = "https://example.com/a"}}},
        {"**[s](mailto:a@b.c)**", u"s", {{.at = 0, .font = Font::bold, .link = "mailto:a@b.c"}}},
        {"see <https://example.com>",
         u"see https://example.com",
         {{.at = 4, .underline = true, .link = "https://example.com"}}},
        // No destination: underlined and in ink all the same, but nothing to open.
        {"> [l]()", u"l", {{.at = 0, .color = Color::ink, .underline = true}}},
    };
    for (const Case& c : cases)
        check(c, MarkdownRenderer::render(QString::fromUtf8(c.markdown), typography(), 600));
}

TEST(MarkdownRenderer, HeadingCodeKeepsItsOwnSize)
{
    const StyledText output = MarkdownRenderer::render("## a `c`", typography(), 600);
    ASSERT_EQ(output.length(), 5);
    EXPECT_EQ(output.attributesAt(2)->font, typography().heading.at(2));
    EXPECT_DOUBLE_EQ(fontSize(*output.attributesAt(3)->font), 12.5);
}

const char* const table = "| Name | Value |\n|---|--:|\n| a | 1 |\n| b | 2 |\n| c | 3 |";

TEST(MarkdownRenderer, TableTextIsWidthDependentAndRuledBetweenRows)
{
    for (double width : {600.0, 20.0}) {
        SCOPED_TRACE(width);
        const StyledText output =
            MarkdownRenderer::render(QString("before\n\n") + table, typography(), width);
        const int start = int(output.text().indexOf('\n')) + 1;
        EXPECT_FALSE(output.attributesAt(0)->widthDependent);
        for (int i = start; i < output.length(); ++i)
            EXPECT_TRUE(output.attributesAt(i)->widthDependent) << i;
    }

    const StyledText tabbed = MarkdownRenderer::render(table, typography(), 600);
    EXPECT_EQ(tabbed.text(), "Name\tValue\na\t1\nb\t2\nc\t3");
    const QStringList lines = tabbed.text().split('\n');
    int position = 0;
    for (int row = 0; row < lines.size(); ++row) {
        const TextAttributes* attributes = tabbed.attributesAt(position);
        EXPECT_EQ(attributes->tableRule.has_value(), row > 0) << row;
        EXPECT_EQ(attributes->paragraph->spacingBefore, row == 0 ? 2 : 7) << row;
        EXPECT_EQ(attributes->paragraph->spacingAfter, row == 3 ? 14 : 7) << row;
        // The tab between the cells carries the row's attributes, not none.
        EXPECT_EQ(tabbed.attributesAt(position + int(lines[row].indexOf('\t')))->paragraph,
                  attributes->paragraph);
        position += int(lines[row].size()) + 1;
    }
    EXPECT_EQ(tabbed.attributesAt(0)->font, expectedFont(Font::semibold));
    EXPECT_EQ(tabbed.attributesAt(0)->color, typography().muted);
    EXPECT_EQ(tabbed.attributesAt(11)->color, typography().ink);
    const auto& stops = tabbed.attributesAt(0)->paragraph->tabStops;
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].alignment, TabStop::Alignment::right);
    EXPECT_EQ(*tabbed.attributesAt(11)->tableRule, stops[0].location);

    const StyledText plain = MarkdownRenderer::render("no table here", typography(), 600);
    EXPECT_FALSE(plain.attributesAt(0)->widthDependent);
}

TEST(MarkdownRenderer, StackedRecords)
{
    // Too narrow for two columns: one record per body row, the header as labels.
    const StyledText stacked = MarkdownRenderer::render(table, typography(), 20);
    EXPECT_EQ(stacked.text(), "a\nValue\t1\nb\nValue\t2\nc\nValue\t3");
    EXPECT_EQ(stacked.attributesAt(0)->font, expectedFont(Font::semibold));
    EXPECT_FALSE(stacked.attributesAt(0)->tableRule);
    EXPECT_EQ(stacked.attributesAt(2)->font, typography().body);
    EXPECT_EQ(stacked.attributesAt(2)->color, typography().muted);
    EXPECT_EQ(*stacked.attributesAt(10)->tableRule, 20);
    EXPECT_FALSE(stacked.attributesAt(12)->tableRule);
    EXPECT_EQ(stacked.attributesAt(28)->paragraph->spacingAfter, 14);

    // Rows whose details are all empty give their title only, with the row's spacing after.
    const StyledText titles =
        MarkdownRenderer::render("| A | B |\n|---|---|\n| x |  |\n| y |  |", typography(), 5);
    EXPECT_EQ(titles.text(), "x\ny");
    EXPECT_EQ(titles.attributesAt(0)->paragraph->spacingAfter, 9);
    EXPECT_EQ(titles.attributesAt(2)->paragraph->spacingAfter, 14);

    // A header without body rows gives nothing at all.
    EXPECT_EQ(MarkdownRenderer::render("| A | B |\n|---|---|", typography(), 5).text(), "");
}

TEST(MarkdownRenderer, NestingPastTheCapRendersFlatWithoutFurtherIndent)
{
    const int cap = MarkdownRenderer::maximumDepth;
    const StyledText quotes =
        MarkdownRenderer::render(QString(cap + 20, '>') + " deep", typography(), 600);
    EXPECT_EQ(quotes.text(), "deep");
    EXPECT_EQ(quotes.attributesAt(0)->paragraph->firstLineHeadIndent, cap * 14);

    QString lists;
    for (int i = 0; i < cap + 10; ++i)
        lists += QString(i * 2, ' ') + "- item\n";
    const StyledText listed = MarkdownRenderer::render(lists, typography(), 600);
    EXPECT_EQ(listed.text().count("item"), cap + 10);
    double deepest = 0;
    for (int i = 0; i < listed.length(); ++i)
        deepest = std::max(deepest, listed.attributesAt(i)->paragraph->headIndent);
    EXPECT_LE(deepest, cap * 18);

    // Empty quotes and items past the cap show nothing either.
    EXPECT_EQ(MarkdownRenderer::render(QString(cap + 5, '>'), typography(), 600).text(), "");
    EXPECT_EQ(
        MarkdownRenderer::render(QString("> ").repeated(cap + 5) + "-", typography(), 600).text(),
        "");

    const QString emphasis =
        QString(cap + 10, '_').replace("_", "*a ") + "x" + QString(cap + 10, '_').replace("_", "*");
    const StyledText emphasised = MarkdownRenderer::render(emphasis, typography(), 600);
    EXPECT_TRUE(emphasised.text().contains('x'));
}

TEST(MarkdownRenderer, PathologicalInputsFinish)
{
    const QString inputs[] = {
        QString(100000, '>') + " deep",
        QString(50000, '*') + "x" + QString(50000, '*'),
        QString("*a **b ").repeated(20000),
        QString(50000, '[') + "x" + QString(50000, ']'),
        QString("- ").repeated(20000) + "x",
        QString("| a ").repeated(2000) + "|\n" + QString("|---").repeated(2000) + "|\n" +
            QString("| b ").repeated(2000) + "|",
        QString("<").repeated(100000),
    };
    for (const QString& input : inputs) {
        const StyledText output = MarkdownRenderer::render(input, typography(), 600);
        EXPECT_GT(output.length(), 0);
    }
}

// The parser fills every row of a table out to its header's columns, and parses each table line
// in time that grows with the square of its cells: a short text of wide tables would hold the
// window for minutes. Past what a real table of the text's size reaches, tables read as their
// lines, in a quote too; the rest of the text is rendered as ever.
TEST(MarkdownRenderer, TablesThatWouldTakeTheParserMinutesReadAsText)
{
    const QString wideHeader = "|" + QString("a|").repeated(300) + "\n|" +
                               QString("-|").repeated(300) + "\n" + QString("x\n").repeated(1000);
    const QString wideRow = "a|b\n-|-\n" + QString("x|").repeated(12000) + "\n";
    const QString quoted = "> |" + QString("a|").repeated(300) + "\n> |" +
                           QString("-|").repeated(300) + "\n" + QString("> x\n").repeated(1000);
    for (const QString& tables : {wideHeader, wideRow, quoted}) {
        const QString markdown = "Some *emphasis* first.\n\n" + tables + "\nAfter.";
        const StyledText output = MarkdownRenderer::render(markdown, typography(), 600);
        EXPECT_TRUE(output.text().startsWith("Some emphasis first.\n"))
            << markdown.left(40).toStdString();
        EXPECT_TRUE(output.text().contains("|a|a|") || output.text().contains("x|x|"))
            << markdown.left(40).toStdString();
        EXPECT_FALSE(output.attributesAt(output.length() - 1)->widthDependent);
        MarkdownRenderer::RenderedBlocks blocks;
        EXPECT_EQ(MarkdownRenderer::render(markdown, typography(), 600, blocks).text(),
                  output.text());
    }

    // Real tables, long or wide, and many of them, stay tables.
    const QString tall = "a|b\n-|-\n" + QString("x|y\n").repeated(20000);
    const QString wide = "|" + QString("a|").repeated(2000) + "\n|" + QString("-|").repeated(2000) +
                         "\n|" + QString("b|").repeated(2000);
    const QString many = QString("a|b|c\n-|-|-\n1|2|3\n\n").repeated(3000);
    for (const QString& markdown : {tall, wide, many}) {
        const StyledText output = MarkdownRenderer::render(markdown, typography(), 600);
        EXPECT_TRUE(output.attributesAt(0)->widthDependent) << markdown.left(40).toStdString();
        EXPECT_FALSE(output.text().contains('|')) << markdown.left(40).toStdString();
    }
}

TEST(MarkdownRenderer, VeryLongTextIsRenderedAsPlainParagraphs)
{
    const QString line = "# not a heading *not emphasis* `not code`\n";
    QString text;
    while (text.size() <= MarkdownRenderer::plainTextThreshold)
        text += line + line + "\n";
    const StyledText output = MarkdownRenderer::render(text, typography(), 600);
    const QString paragraph = line.trimmed() + QChar(0x2028) + line.trimmed();
    EXPECT_TRUE(output.text().startsWith(paragraph + "\n" + paragraph + "\n"));
    EXPECT_FALSE(output.text().endsWith('\n'));
    for (const StyledText::Run& run : output.runs()) {
        EXPECT_EQ(run.attributes.font, typography().body);
        EXPECT_FALSE(run.attributes.codeChip);
    }
}

// Each link the parser makes walks back over the unclosed images before it: a text of thousands
// of both is shown as plain paragraphs, as a text too long to parse; real images and links are
// rendered as ever.
TEST(MarkdownRenderer, ThousandsOfUnclosedImagesAmongLinksAreShownAsPlainText)
{
    const QString walks = QString("![[]()").repeated(12000) + "\n\n*after*";
    for (const bool streamed : {false, true}) {
        MarkdownRenderer::RenderedBlocks blocks;
        const StyledText output = streamed
                                      ? MarkdownRenderer::render(walks, typography(), 600, blocks)
                                      : MarkdownRenderer::render(walks, typography(), 600);
        EXPECT_EQ(output.text(), QString("![[]()").repeated(12000) + "\n*after*") << streamed;
        for (const StyledText::Run& run : output.runs())
            EXPECT_EQ(run.attributes.font, typography().body) << streamed;
    }

    const QString real =
        QString("![plot](https://e.com/p.png) and [the log](https://e.com/l)\n\n").repeated(2000);
    const StyledText output = MarkdownRenderer::render(real, typography(), 600);
    EXPECT_TRUE(output.text().startsWith("plot and the log\n"));
    EXPECT_TRUE(output.attributesAt(output.text().indexOf("the log"))->link);
}

// The parser matches each line against every list and quote still open: thousands of them held
// open over thousands of lines (blank, lazy or indented) would hold the window for minutes. Such
// a text is shown as plain paragraphs; real nesting over a long text is rendered as ever.
TEST(MarkdownRenderer, DeepNestingHeldOpenOverManyLinesIsShownAsPlainText)
{
    const struct {
        QString opener;
        QString line;
        QString plain;
    } cases[] = {
        {QString("- ").repeated(5000) + "x", "\n", QString("- ").repeated(5000) + "x"},
        {QString("1. ").repeated(4000) + "x", "\n", QString("1. ").repeated(4000) + "x"},
        {QString("> ").repeated(5000) + "x", "\na", QString("> ").repeated(5000) + "x"},
        {QString("- > ").repeated(3000) + "x", "\n  a", QString("- > ").repeated(3000) + "x"},
    };
    for (const auto& c : cases) {
        const QString markdown = c.opener + c.line.repeated(20000) + "\n\n*after*";
        QString expected = c.plain;
        if (c.line != "\n") // the lines after the first, each on a line of its own
            expected += QString(QChar(0x2028) + c.line.mid(1)).repeated(20000);
        expected += "\n*after*";
        for (const bool streamed : {false, true}) {
            MarkdownRenderer::RenderedBlocks blocks;
            const StyledText output =
                streamed ? MarkdownRenderer::render(markdown, typography(), 600, blocks)
                         : MarkdownRenderer::render(markdown, typography(), 600);
            EXPECT_TRUE(output.text() == expected) << c.opener.left(8).toStdString() << streamed;
            for (const StyledText::Run& run : output.runs())
                EXPECT_EQ(run.attributes.font, typography().body);
        }
    }

    // A long text of real nested lists, quotes and indented code keeps its Markdown.
    const QString section = "> - point\n>   - detail with `code`\n>\n>     ```\n" +
                            QString(">         indented(code)\n").repeated(4) + ">     ```\n\n";
    const StyledText real = MarkdownRenderer::render(section.repeated(1200), typography(), 600);
    EXPECT_TRUE(real.text().startsWith(u"\u2022\tpoint\n\u2022\tdetail with \u2009code"));
}

// Text and attributes character by character: two renders that differ only in how equal
// neighbouring runs were split read, lay out and draw the same.
std::vector<std::pair<QChar, TextAttributes>> characters(const StyledText& text)
{
    std::vector<std::pair<QChar, TextAttributes>> result;
    int position = 0;
    for (const StyledText::Run& run : text.runs())
        for (int i = 0; i < run.length; ++i, ++position)
            result.emplace_back(text.text().at(position), run.attributes);
    return result;
}

// A message streamed in chunks and rendered after each with the blocks of the render before it
// reads exactly as the whole text rendered afresh, at every cut: blocks that a later chunk turns
// into something else (a setext heading, a table, a list that becomes loose, a fence that
// closes) and a reference definition arriving after its use.
TEST(MarkdownRenderer, RenderingAGrowingMessageBlockByBlockEqualsAFullRender)
{
    const struct {
        const char* name;
        const char* markdown;
    } cases[] = {
        {"paragraphs", "First *paragraph* with `code`.\n\nSecond one, \"quoted\" -- and more.\n\n"
                       "Third.\nWith a soft break."},
        {"setext heading", "Title line\n---\n\nBody text under it.\n\nAnother\n==="},
        {"table", "a | b\n---|--:\n1 | 2\n3 | 4\n\nafter the table"},
        {"loose list", "- one\n- two\n\n- three\n  continued\n\n  1. inner\n  2. inner two\n\nend"},
        {"code fence", "Before.\n\n```python\nx = 1\n\nprint(x)\n```\n\nAfter the code."},
        {"quote and break", "> quoted\n> still\nlazy line\n\n***\n\n# Heading\ntext"},
        {"late reference",
         "See [the log][log] and [x].\n\nMore text.\n\n[log]: https://a.example/l"},
        {"html and repeats", "<div>\nraw\n</div>\n\nsame\n\nsame\n\nsame"},
        {"carriage returns", "One\rtwo\n\nthree\n\nfour\r\n\r\n# Five\r\rsix\n\nseven"},
    };
    for (const auto& c : cases) {
        const QString markdown = QString::fromUtf8(c.markdown);
        for (const int step : {1, 3, 7, 16}) {
            MarkdownRenderer::RenderedBlocks blocks;
            for (qsizetype cut = 0; cut < markdown.size() + step; cut += step) {
                const QString prefix = markdown.left(cut);
                const StyledText streamed =
                    MarkdownRenderer::render(prefix, typography(), 600, blocks);
                const StyledText whole = MarkdownRenderer::render(prefix, typography(), 600);
                ASSERT_EQ(streamed.text(), whole.text())
                    << c.name << " step " << step << " cut " << cut;
                ASSERT_TRUE(characters(streamed) == characters(whole))
                    << c.name << " step " << step << " cut " << cut;
            }
        }
    }

    // A new width starts afresh: a table laid out for 600 is not reused at 300.
    MarkdownRenderer::RenderedBlocks blocks;
    const QString table = QString::fromUtf8(cases[2].markdown);
    MarkdownRenderer::render(table, typography(), 600, blocks);
    EXPECT_TRUE(characters(MarkdownRenderer::render(table, typography(), 300, blocks)) ==
                characters(MarkdownRenderer::render(table, typography(), 300)));
}

} // namespace
} // namespace tollin
