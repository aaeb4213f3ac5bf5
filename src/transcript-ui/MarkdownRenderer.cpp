#include "MarkdownRenderer.h"

#include "TranscriptColumn.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace tollin {

namespace {

constexpr QChar lineSeparator(0x2028);
constexpr QChar thinSpace(0x2009);
const QString bullet = QStringLiteral("\u2022\t");
const QString thematicBreak = QStringLiteral("\u2014\u2014\u2014\n");

constexpr double quoteIndentStep = 14;
constexpr double listIndentStep = 18;
constexpr double columnGap = 24;

struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
using Node = std::unique_ptr<cmark_node, NodeDeleter>;

QString literal(cmark_node* node)
{
    const char* text = cmark_node_get_literal(node);
    return text ? QString::fromUtf8(text) : QString();
}

bool isType(cmark_node* node, const char* typeName)
{
    return std::strcmp(cmark_node_get_type_string(node), typeName) == 0;
}

std::vector<cmark_node*> children(cmark_node* node)
{
    std::vector<cmark_node*> result;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        result.push_back(child);
    return result;
}

// The parser's table extension fills every row of a table out to its header's columns, and its
// time for one line of a table grows with the square of that line's cells: a few kilobytes of
// text can hold millions of cells and take minutes and gigabytes. Above these figures, found
// from the text before it is parsed and never below what a real table of the text's size
// reaches, the text is parsed without tables and a table reads as its lines.
constexpr std::uint64_t tableCellBudget = 1 << 18;
constexpr std::uint64_t tableLineBudget = std::uint64_t(1) << 27; // cells squared, summed by line

bool tablesAffordable(const QByteArray& utf8)
{
    // A table lies within a stretch of non-blank lines (quote marks count as blank) that holds
    // a delimiter row; every line of the stretch is counted as one of its rows, and the
    // widest delimiter row as its header: more than the parser makes, never less.
    std::uint64_t cells = 0;
    std::uint64_t squares = 0;
    std::uint64_t lines = 0;
    std::uint64_t lineSquares = 0;
    std::uint64_t columns = 0;
    const auto endStretch = [&] {
        if (columns > 0) {
            cells += columns * lines;
            squares += lineSquares;
        }
        lines = lineSquares = columns = 0;
    };
    const char* const data = utf8.constData();
    const qsizetype size = utf8.size();
    for (qsizetype start = 0; start < size;) {
        qsizetype end = start;
        std::uint64_t pipes = 0;
        bool blank = true;
        bool delimiter = true;
        bool dash = false;
        for (; end < size && data[end] != '\n'; ++end) {
            const char c = data[end];
            const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
            pipes += c == '|';
            dash = dash || c == '-';
            if (!space && c != '>')
                blank = false;
            if (!space && c != '>' && c != '|' && c != ':' && c != '-')
                delimiter = false;
        }
        if (blank) {
            endStretch();
        } else {
            ++lines;
            lineSquares += (pipes + 1) * (pipes + 1);
            if (delimiter && dash && pipes > 0)
                columns = std::max(columns, pipes + 1);
        }
        start = end + 1;
    }
    endStretch();
    return cells <= tableCellBudget && squares <= tableLineBudget;
}

Node parse(const QByteArray& utf8)
{
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_SMART;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    const bool tables = tablesAffordable(utf8);
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        if (!tables && std::strcmp(name, "table") == 0)
            continue;
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    return Node(cmark_parser_finish(parser.get()));
}

ParagraphStyle style(double lineHeight, double before, double after, double firstLine, double head)
{
    ParagraphStyle style;
    style.lineHeightMultiple = lineHeight;
    style.spacingBefore = before;
    style.spacingAfter = after;
    style.firstLineHeadIndent = firstLine;
    style.headIndent = head;
    return style;
}

QFont withTraits(QFont font, bool italic, bool bold)
{
    if (italic)
        font.setItalic(true);
    if (bold)
        font.setBold(true);
    return font;
}

QFont semibold(QFont font)
{
    font.setWeight(QFont::DemiBold);
    return font;
}

// The width of styled text on one line without a limit, up to the next whole point.
// A last letter that leans past its advance (an italic f or e) counts with its overhang: Qt
// breaks a line that its glyphs would leave, and a table that fits its width only without it
// would see its last cell wrap.
double measure(const StyledText& text)
{
    double width = 0;
    double overhang = 0;
    int position = 0;
    for (const StyledText::Run& run : text.runs()) {
        const QFontMetricsF metrics(run.attributes.font.value_or(QFont()));
        const QString part = text.text().mid(position, run.length);
        width += metrics.horizontalAdvance(part);
        if (!part.isEmpty())
            overhang = std::max(0.0, -metrics.rightBearing(part.back()));
        position += run.length;
    }
    return std::ceil(width + overhang);
}

class Renderer {
public:
    Renderer(const Typography& typography, double width) : m_typography(typography), m_width(width)
    {}

    StyledText finish()
    {
        int end = m_output.length();
        while (end > 0 && m_output.text().at(end - 1) == QLatin1Char('\n'))
            --end;
        m_output.truncate(end);
        return std::move(m_output);
    }

    void renderDocument(cmark_node* document)
    {
        for (cmark_node* child : children(document))
            renderBlock(child);
    }

    void renderPlain(const QString& text);

    // One block of the document's top level, rendered as the document's walk renders it.
    void renderTopLevel(cmark_node* node) { renderBlock(node); }
    StyledText take() { return std::move(m_output); }
    void appendRendered(const StyledText& text) { m_output.append(text); }

private:
    double indent() const { return m_quoteDepth * quoteIndentStep; }
    QColor textColor() const { return m_quoteDepth > 0 ? m_typography.muted : m_typography.ink; }

    TextAttributes attributes(const QFont& font, const ParagraphStyle& paragraph,
                              const std::optional<QColor>& color = std::nullopt) const
    {
        TextAttributes attributes;
        attributes.font = font;
        attributes.color = color.value_or(textColor());
        attributes.paragraph = paragraph;
        return attributes;
    }

    ParagraphStyle leafStyle() const { return style(1.45, 0, 12, indent(), indent()); }

    void renderBlock(cmark_node* node);
    void renderFlattened(cmark_node* node);
    void renderLeaf(cmark_node* node);
    void renderInlines(cmark_node* node, const TextAttributes& attributes);
    void renderCodeBlock(cmark_node* node);
    void renderList(cmark_node* node);
    // The style of a list item's first paragraph; `number` is its marker in an ordered list.
    ParagraphStyle listParagraphStyle(const QString& number) const;
    void followTextPastTheStop(ParagraphStyle& paragraph, double textEnd) const;
    void renderInline(cmark_node* node, const TextAttributes& inherited);
    void renderInlineFlattened(cmark_node* node, const TextAttributes& inherited);
    void renderInlineChildren(cmark_node* node, const TextAttributes& attributes);
    void renderOther(cmark_node* node);

    void renderTable(cmark_node* table);
    StyledText renderCell(cmark_node* cell, const QFont& font, const std::optional<QColor>& color);
    void renderTabbedTable(const std::vector<std::vector<StyledText>>& rows,
                           const std::vector<double>& widths, const uint8_t* alignments,
                           int alignmentCount);
    void renderStackedTable(const std::vector<StyledText>& header,
                            const std::vector<std::vector<StyledText>>& body);
    void appendLine(StyledText line, const ParagraphStyle& paragraph,
                    std::optional<double> tableRule);

    const Typography& m_typography;
    const double m_width;
    StyledText m_output;
    int m_listDepth = 0;
    int m_quoteDepth = 0;
    int m_blockNesting = 0; // container blocks entered, capped at maximumDepth
    int m_inlineNesting = 0;
};

// Raises a counter for the life of a scope.
class Nesting {
public:
    explicit Nesting(int& counter) : m_counter(counter) { ++m_counter; }
    ~Nesting() { --m_counter; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    int& m_counter;
};

void Renderer::renderBlock(cmark_node* node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_HEADING: {
        const QFont font = m_typography.headingFont(cmark_node_get_heading_level(node));
        renderInlines(node, attributes(font, style(1.2, 14, 12, indent(), indent())));
        return;
    }
    case CMARK_NODE_PARAGRAPH:
        renderInlines(node, attributes(m_typography.body, leafStyle()));
        return;
    case CMARK_NODE_CODE_BLOCK:
        renderCodeBlock(node);
        return;
    case CMARK_NODE_THEMATIC_BREAK:
        m_output.append(thematicBreak,
                        attributes(m_typography.body, leafStyle(), m_typography.muted));
        return;
    default:
        break;
    }
    if (isType(node, "table")) {
        renderTable(node);
        return;
    }
    if (!cmark_node_first_child(node)) {
        // A quote or list item without content ("> " on its own, as a streamed quote begins)
        // shows nothing, as its content would; only other leaves are shown as their source.
        const cmark_node_type type = cmark_node_get_type(node);
        if (type != CMARK_NODE_BLOCK_QUOTE && type != CMARK_NODE_LIST && type != CMARK_NODE_ITEM)
            renderOther(node);
        return;
    }
    // A container: past the depth cap its content is rendered flat, with no further indent.
    if (m_blockNesting >= MarkdownRenderer::maximumDepth) {
        renderFlattened(node);
        return;
    }
    Nesting nesting(m_blockNesting);
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_LIST:
        renderList(node);
        return;
    case CMARK_NODE_BLOCK_QUOTE: {
        Nesting quote(m_quoteDepth);
        for (cmark_node* child : children(node))
            renderBlock(child);
        return;
    }
    default:
        for (cmark_node* child : children(node))
            renderBlock(child);
        return;
    }
}

// Walks a container's subtree without recursion and renders each leaf block in it as it would be
// rendered at the present depth.
void Renderer::renderFlattened(cmark_node* node)
{
    cmark_iter* iterator = cmark_iter_new(node);
    for (cmark_event_type event = cmark_iter_next(iterator); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iterator)) {
        cmark_node* current = cmark_iter_get_node(iterator);
        if (event != CMARK_EVENT_ENTER || current == node)
            continue;
        const bool leaf = !cmark_node_first_child(current) ||
                          cmark_node_get_type(current) == CMARK_NODE_PARAGRAPH ||
                          cmark_node_get_type(current) == CMARK_NODE_HEADING ||
                          isType(current, "table");
        if (leaf) {
            renderBlock(current);
            cmark_iter_reset(iterator, current, CMARK_EVENT_EXIT);
        }
    }
    cmark_iter_free(iterator);
}

void Renderer::renderInlines(cmark_node* node, const TextAttributes& attributes)
{
    renderInlineChildren(node, attributes);
    m_output.append(QStringLiteral("\n"), attributes);
}

void Renderer::renderCodeBlock(cmark_node* node)
{
    QString code = literal(node);
    if (code.endsWith(QLatin1Char('\n')))
        code.chop(1);
    code.replace(QLatin1Char('\n'), lineSeparator);
    ParagraphStyle paragraph = style(1.3, 22, 26, 14, 14);
    paragraph.tailIndent = -14;
    TextAttributes code_attributes = attributes(m_typography.mono, paragraph);
    code_attributes.codeBlock = true;
    m_output.append(code + QLatin1Char('\n'), code_attributes);
}

ParagraphStyle Renderer::listParagraphStyle(const QString& number) const
{
    const double head = m_listDepth * listIndentStep + m_quoteDepth * quoteIndentStep;
    ParagraphStyle paragraph = style(1.45, 0, 6, head - 14, head);
    paragraph.tabStops = {TabStop{TabStop::Alignment::left, head}};
    // A number of two digits or more reaches past the stop.
    followTextPastTheStop(paragraph,
                          head - 14 + QFontMetricsF(m_typography.body).horizontalAdvance(number));
    return paragraph;
}

// Qt sends a tab past a paragraph's last stop on to its 80-pixel grid: far across the column,
// or up against the text before it where that ends just short of a grid line. A paragraph whose
// first line's text before its tab ends at or past the last stop gets one more stop, a space
// after that text.
void Renderer::followTextPastTheStop(ParagraphStyle& paragraph, double textEnd) const
{
    if (paragraph.tabStops.empty() || textEnd < paragraph.tabStops.back().location)
        return;
    const double stop = textEnd + QFontMetricsF(m_typography.body).horizontalAdvance(' ');
    paragraph.tabStops.push_back(TabStop{TabStop::Alignment::left, std::ceil(stop)});
}

void Renderer::renderList(cmark_node* node)
{
    Nesting list(m_listDepth);
    const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
    const long long start = cmark_node_get_list_start(node);
    long long index = 0;
    for (cmark_node* item : children(node)) {
        bool first = true;
        for (cmark_node* child : children(item)) {
            if (first && cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH) {
                const QString number =
                    ordered ? QStringLiteral("%1.").arg(start + index) : QString();
                const TextAttributes text =
                    attributes(m_typography.body, listParagraphStyle(number));
                TextAttributes marker = text;
                marker.color = m_typography.muted;
                m_output.append(ordered ? number + QLatin1Char('\t') : bullet, marker);
                renderInlineChildren(child, text);
                m_output.append(QStringLiteral("\n"), text);
            } else {
                renderBlock(child);
            }
            first = false;
        }
        ++index;
    }
}

void Renderer::renderOther(cmark_node* node)
{
    char* printed = cmark_render_commonmark(node, CMARK_OPT_DEFAULT, 0);
    QString source = QString::fromUtf8(printed);
    std::free(printed);
    while (source.endsWith(QLatin1Char('\n')))
        source.chop(1);
    m_output.append(source + QLatin1Char('\n'), attributes(m_typography.body, leafStyle()));
}

void Renderer::renderInlineChildren(cmark_node* node, const TextAttributes& attributes)
{
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child))
        renderInline(child, attributes);
}

void Renderer::renderInline(cmark_node* node, const TextAttributes& inherited)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_HTML_INLINE:
        m_output.append(literal(node), inherited);
        return;
    case CMARK_NODE_SOFTBREAK:
        m_output.append(QStringLiteral(" "), inherited);
        return;
    case CMARK_NODE_LINEBREAK:
        m_output.append(QString(lineSeparator), inherited);
        return;
    case CMARK_NODE_CODE: {
        TextAttributes padding = inherited;
        padding.codeChip = true;
        padding.chipPadding = true;
        TextAttributes code = inherited;
        code.codeChip = true;
        code.font = m_typography.mono;
        m_output.append(QString(thinSpace), padding);
        m_output.append(literal(node), code);
        m_output.append(QString(thinSpace), padding);
        return;
    }
    default:
        break;
    }
    if (!cmark_node_first_child(node))
        return;
    if (m_inlineNesting >= MarkdownRenderer::maximumDepth) {
        renderInlineFlattened(node, inherited);
        return;
    }
    Nesting nesting(m_inlineNesting);
    TextAttributes attributes = inherited;
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
        if (attributes.font) {
            const bool italic = cmark_node_get_type(node) == CMARK_NODE_EMPH;
            attributes.font = withTraits(*attributes.font, italic, !italic);
        }
        break;
    case CMARK_NODE_LINK: {
        attributes.color = m_typography.ink;
        attributes.underline = true;
        // A destination is written as people write addresses, with spaces, brackets, bars or a
        // lone percent sign left as they are; those are encoded, as a browser's address bar
        // does, so that the link opens what it says rather than drawing as a link that opens
        // nothing. Which addresses may be opened at all is the opener's decision.
        const char* destination = cmark_node_get_url(node);
        QUrl url(QString::fromUtf8(destination ? destination : ""), QUrl::TolerantMode);
        if (destination && *destination && url.isValid())
            attributes.link = url;
        break;
    }
    default:
        if (isType(node, "strikethrough"))
            attributes.strikethrough = true;
        break;
    }
    renderInlineChildren(node, attributes);
}

// Past the depth cap an inline node's text is appended with the attributes it was handed, walked
// without recursion.
void Renderer::renderInlineFlattened(cmark_node* node, const TextAttributes& inherited)
{
    cmark_iter* iterator = cmark_iter_new(node);
    for (cmark_event_type event = cmark_iter_next(iterator); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iterator)) {
        cmark_node* current = cmark_iter_get_node(iterator);
        if (event == CMARK_EVENT_ENTER && !cmark_node_first_child(current))
            renderInline(current, inherited);
    }
    cmark_iter_free(iterator);
}

// A cell and a table are rendered on their own and then appended: cutting them out of the
// output, or marking them in it, walks every run of the output before them, and a text of many
// small tables took many seconds.
StyledText Renderer::renderCell(cmark_node* cell, const QFont& font,
                                const std::optional<QColor>& color)
{
    StyledText before = std::exchange(m_output, StyledText());
    renderInlineChildren(cell, attributes(font, leafStyle(), color));
    return std::exchange(m_output, std::move(before));
}

void Renderer::renderTable(cmark_node* table)
{
    const QFont headerFont = semibold(m_typography.body);
    std::vector<StyledText> header;
    std::vector<std::vector<StyledText>> body;
    for (cmark_node* row : children(table)) {
        const bool isHeader = cmark_gfm_extensions_get_table_row_is_header(row);
        std::vector<StyledText> cells;
        for (cmark_node* cell : children(row)) {
            cells.push_back(isHeader ? renderCell(cell, headerFont, m_typography.muted)
                                     : renderCell(cell, m_typography.body, std::nullopt));
        }
        if (isHeader)
            header = std::move(cells);
        else
            body.push_back(std::move(cells));
    }
    std::vector<std::vector<StyledText>> rows;
    rows.push_back(header);
    rows.insert(rows.end(), body.begin(), body.end());
    size_t columns = 0;
    for (const auto& row : rows)
        columns = std::max(columns, row.size());
    if (columns < 1)
        return;
    std::vector<double> widths(columns, 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], measure(row[c]));
    }
    double needed = indent() + double(columns - 1) * columnGap;
    for (double width : widths)
        needed += width;

    StyledText before = std::exchange(m_output, StyledText());
    if (needed <= m_width) {
        renderTabbedTable(rows, widths, cmark_gfm_extensions_get_table_alignments(table),
                          cmark_gfm_extensions_get_table_columns(table));
    } else {
        renderStackedTable(header, body);
    }
    m_output.update(0, m_output.length(),
                    [](TextAttributes& attributes) { attributes.widthDependent = true; });
    before.append(m_output);
    m_output = std::move(before);
}

// Fills the stretches without a font (the tabs and line feed between cells), sets the line's
// paragraph style and rule, and appends it.
void Renderer::appendLine(StyledText line, const ParagraphStyle& paragraph,
                          std::optional<double> tableRule)
{
    const TextAttributes filler = attributes(m_typography.body, paragraph);
    line.update(0, line.length(), [&](TextAttributes& attributes) {
        if (!attributes.font)
            attributes = filler;
        attributes.paragraph = paragraph;
        if (tableRule)
            attributes.tableRule = tableRule;
    });
    m_output.append(line);
}

void Renderer::renderTabbedTable(const std::vector<std::vector<StyledText>>& rows,
                                 const std::vector<double>& widths, const uint8_t* alignments,
                                 int alignmentCount)
{
    std::vector<TabStop> stops;
    double x = indent();
    for (size_t c = 0; c < widths.size(); ++c) {
        const double w = widths[c];
        if (c > 0) {
            const uint8_t alignment = int(c) < alignmentCount && alignments ? alignments[c] : 0;
            if (alignment == 'c')
                stops.push_back(TabStop{TabStop::Alignment::center, x + w / 2});
            else if (alignment == 'r')
                stops.push_back(TabStop{TabStop::Alignment::right, x + w});
            else
                stops.push_back(TabStop{TabStop::Alignment::left, x});
        }
        x += w + columnGap;
    }
    const double tableWidth = x - columnGap - indent();
    for (size_t r = 0; r < rows.size(); ++r) {
        ParagraphStyle paragraph =
            style(1.2, r == 0 ? 2 : 7, r + 1 == rows.size() ? 14 : 7, indent(), indent());
        paragraph.tabStops = stops;
        StyledText line;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (c > 0)
                line.append(QStringLiteral("\t"), TextAttributes());
            line.append(rows[r][c]);
        }
        line.append(QStringLiteral("\n"), TextAttributes());
        appendLine(std::move(line), paragraph,
                   r >= 1 ? std::optional<double>(tableWidth) : std::nullopt);
    }
}

void Renderer::renderStackedTable(const std::vector<StyledText>& header,
                                  const std::vector<std::vector<StyledText>>& body)
{
    double labelWidth = 0;
    for (size_t c = 1; c < header.size(); ++c)
        labelWidth = std::max(labelWidth, measure(header[c]));
    const double available = m_width - indent();
    const double labelColumn = std::min(labelWidth, std::max(0.0, 0.35 * available));
    const double valuePosition = indent() + labelColumn + 12;
    const QFont titleFont = semibold(m_typography.body);

    for (size_t r = 0; r < body.size(); ++r) {
        const auto& row = body[r];
        const double rowAfter = r + 1 == body.size() ? 14 : 9;
        std::vector<size_t> details;
        for (size_t c = 1; c < row.size(); ++c) {
            if (row[c].length() > 0)
                details.push_back(c);
        }
        StyledText title = row.empty() ? StyledText() : row[0];
        title.update(0, title.length(),
                     [&](TextAttributes& attributes) { attributes.font = titleFont; });
        title.append(QStringLiteral("\n"), TextAttributes());
        appendLine(std::move(title),
                   style(1.2, r == 0 ? 2 : 9, details.empty() ? rowAfter : 3, indent(), indent()),
                   r > 0 ? std::optional<double>(available) : std::nullopt);

        for (size_t k = 0; k < details.size(); ++k) {
            const size_t c = details[k];
            StyledText line = c < header.size() ? header[c] : StyledText();
            line.update(0, line.length(),
                        [&](TextAttributes& attributes) { attributes.font = m_typography.body; });
            const int label = line.length();
            line.append(QStringLiteral("\t"), TextAttributes());
            line.append(row[c]);
            line.append(QStringLiteral("\n"), TextAttributes());
            ParagraphStyle paragraph =
                style(1.2, 0, k + 1 == details.size() ? rowAfter : 3, indent(), valuePosition);
            paragraph.tabStops = {TabStop{TabStop::Alignment::left, valuePosition}};
            // A label longer than the label column, and not so long that it wraps.
            const double labelEnd = indent() + measure(line.slice(0, label));
            if (labelEnd <= m_width)
                followTextPastTheStop(paragraph, labelEnd);
            appendLine(std::move(line), paragraph, std::nullopt);
        }
    }
}

// Text too long to parse safely: its blank-line separated paragraphs, their lines kept.
void Renderer::renderPlain(const QString& text)
{
    const TextAttributes body = attributes(m_typography.body, leafStyle());
    QString paragraph;
    auto flush = [&] {
        if (!paragraph.isEmpty()) {
            paragraph += QLatin1Char('\n');
            m_output.append(paragraph, body);
            paragraph.clear();
        }
    };
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        QStringView line = QStringView(text).mid(start, end - start);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty()) {
            flush();
        } else {
            if (!paragraph.isEmpty())
                paragraph += lineSeparator;
            paragraph += line;
        }
        start = end + 1;
    }
    flush();
}

// Each link the parser makes walks back over the image openers ("![") not yet closed before it:
// a text of many of both takes time that grows with their product (240 KB of them took 8 s).
// Past this figure, far above what a text of real images and links reaches, the text is shown
// as plain paragraphs, as one too long to parse.
constexpr qsizetype linkWalkBudget = qsizetype(1) << 26;

// The parser matches every line against each quote and list item still open, from the outermost
// in: a line of 50,000 list markers followed by 100,000 blank lines, 250 KB, took minutes. The
// containers a line can open are bounded by its leading quote marks, list markers and indent
// (each open container needs one of them on the line that opens it), so the deepest such line
// so far, summed over the lines, bounds the parser's walk. Past this figure, far above what a
// text of real lists and quotes reaches, the text is shown as plain paragraphs.
constexpr qsizetype containerWalkBudget = qsizetype(1) << 25;

// How many containers the leading quote marks, list markers and indent of one line could open.
qsizetype containerPrefix(QStringView line)
{
    qsizetype markers = 0;
    qsizetype columns = 0;
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    for (qsizetype i = 0; i < line.size();) {
        const QChar c = line[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            columns += c == QLatin1Char(' ') ? 1 : 4;
            ++i;
            continue;
        }
        if (c == QLatin1Char('>')) {
            ++markers;
            ++i;
            continue;
        }
        // A bullet, or up to nine digits and a full stop or parenthesis, then a space or the end.
        qsizetype next = i;
        if (c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('*')) {
            next = i + 1;
        } else {
            while (next < line.size() && next - i < 9 && isDigit(line[next]))
                ++next;
            if (next > i && next < line.size() &&
                (line[next] == QLatin1Char('.') || line[next] == QLatin1Char(')')))
                ++next;
            else
                next = i;
        }
        if (next == i || (next < line.size() && line[next] != QLatin1Char(' ') &&
                          line[next] != QLatin1Char('\t')))
            break;
        ++markers;
        i = next;
    }
    // A list item is continued by an indent of two columns or more.
    return markers + columns / 2;
}

bool containerWalkAffordable(const QString& markdown)
{
    qsizetype deepest = 0;
    qsizetype walk = 0;
    qsizetype start = 0;
    while (start <= markdown.size()) {
        qsizetype end = start;
        while (end < markdown.size() && markdown[end] != QLatin1Char('\n') &&
               markdown[end] != QLatin1Char('\r'))
            ++end;
        deepest = std::max(deepest, containerPrefix(QStringView(markdown).mid(start, end - start)));
        walk += deepest;
        if (walk > containerWalkBudget)
            return false;
        // A carriage return and a line feed end one line.
        const bool crlf = end + 1 < markdown.size() && markdown[end] == QLatin1Char('\r') &&
                          markdown[end + 1] == QLatin1Char('\n');
        start = end + (crlf ? 2 : 1);
    }
    return true;
}

bool parsable(const QString& markdown)
{
    if (markdown.size() > MarkdownRenderer::plainTextThreshold)
        return false;
    const qsizetype images = markdown.count(QStringLiteral("!["));
    if (images > 0 && images * markdown.count(QLatin1Char(']')) > linkWalkBudget)
        return false;
    return containerWalkAffordable(markdown);
}

} // namespace

StyledText MarkdownRenderer::render(const QString& markdown, const Typography& typography,
                                    double width)
{
    Renderer renderer(typography, width);
    if (!parsable(markdown)) {
        renderer.renderPlain(markdown);
    } else {
        Node document = parse(markdown.toUtf8());
        if (document)
            renderer.renderDocument(document.get());
    }
    return renderer.finish();
}

StyledText MarkdownRenderer::render(const QString& markdown, const Typography& typography,
                                    double width, RenderedBlocks& blocks)
{
    const QByteArray utf8 = markdown.toUtf8();
    // A link reference definition can change how any block before it reads, so a text with one
    // is rendered whole; so is a text parsed without tables, which changes how blocks read too.
    if (!parsable(markdown) || utf8.contains("]:") || !tablesAffordable(utf8)) {
        blocks.bySource.clear();
        return render(markdown, typography, width);
    }
    Node document = parse(utf8);
    if (!document)
        return render(markdown, typography, width);
    if (blocks.width != roundedWidth(width)) {
        blocks.bySource.clear();
        blocks.width = roundedWidth(width);
    }

    // Where each source line starts; a top-level block owns whole lines. A line ends as the
    // parser counts lines: at a line feed, a carriage return, or the two together.
    std::vector<qsizetype> lineStarts{0};
    for (qsizetype i = 0; i < utf8.size(); ++i)
        if (utf8.at(i) == '\n' ||
            (utf8.at(i) == '\r' && (i + 1 == utf8.size() || utf8.at(i + 1) != '\n')))
            lineStarts.push_back(i + 1);
    lineStarts.push_back(utf8.size());
    const auto lineCount = qsizetype(lineStarts.size()) - 1;

    Renderer renderer(typography, width);
    std::unordered_map<std::string, StyledText> rendered;
    for (cmark_node* child : children(document.get())) {
        const int first = cmark_node_get_start_line(child);
        const int last = cmark_node_get_end_line(child);
        if (first < 1 || last < first || last > lineCount) {
            renderer.renderTopLevel(child);
            continue;
        }
        const qsizetype from = lineStarts[first - 1];
        std::string source(utf8.constData() + from, std::size_t(lineStarts[last] - from));
        if (auto kept = blocks.bySource.find(source); kept != blocks.bySource.end()) {
            renderer.appendRendered(kept->second);
            rendered.insert(blocks.bySource.extract(kept));
            continue;
        }
        if (auto again = rendered.find(source); again != rendered.end()) {
            renderer.appendRendered(again->second);
            continue;
        }
        Renderer one(typography, width);
        one.renderTopLevel(child);
        StyledText text = one.take();
        renderer.appendRendered(text);
        rendered.emplace(std::move(source), std::move(text));
    }
    blocks.bySource = std::move(rendered);
    return renderer.finish();
}

} // namespace tollin
