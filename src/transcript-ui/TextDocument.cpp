#include "TextDocument.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tollin {

namespace {

QTextCharFormat charFormat(const TextAttributes& attributes)
{
    QTextCharFormat format;
    if (attributes.font)
        format.setFont(*attributes.font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    if (attributes.color)
        format.setForeground(*attributes.color);
    if (attributes.strikethrough)
        format.setFontStrikeOut(true);
    if (attributes.underline)
        format.setFontUnderline(true);
    if (attributes.link) {
        format.setAnchor(true);
        format.setAnchorHref(attributes.link->toString(QUrl::FullyEncoded));
    }
    if (attributes.codeChip)
        format.setProperty(TextProperty::codeChip, true);
    if (attributes.chipPadding)
        format.setProperty(TextProperty::chipPadding, true);
    if (attributes.widthDependent)
        format.setProperty(TextProperty::widthDependent, true);
    return format;
}

// The block format of a paragraph whose first character has these attributes; `nextBefore` is the
// spacing before the next paragraph, added to this one's spacing after (see makeDocument).
QTextBlockFormat blockFormat(const TextAttributes& attributes, double nextBefore)
{
    QTextBlockFormat format;
    const ParagraphStyle paragraph = attributes.paragraph.value_or(ParagraphStyle());
    // Qt keeps one line height rule per block: a multiple of exactly 1 is the font's own height,
    // so spacing can take its place; any other multiple wins over spacing.
    if (paragraph.lineSpacing > 0 &&
        (paragraph.lineHeightMultiple == 0 || paragraph.lineHeightMultiple == 1)) {
        format.setLineHeight(paragraph.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    } else if (paragraph.lineHeightMultiple > 0) {
        format.setLineHeight(paragraph.lineHeightMultiple * 100,
                             QTextBlockFormat::ProportionalHeight);
    }
    format.setBottomMargin(paragraph.spacingAfter + nextBefore);
    format.setLeftMargin(paragraph.headIndent);
    format.setTextIndent(paragraph.firstLineHeadIndent - paragraph.headIndent);
    if (paragraph.tailIndent < 0)
        format.setRightMargin(-paragraph.tailIndent);
    QList<QTextOption::Tab> tabs;
    for (const TabStop& stop : paragraph.tabStops) {
        const QTextOption::TabType type =
            stop.alignment == TabStop::Alignment::right    ? QTextOption::RightTab
            : stop.alignment == TabStop::Alignment::center ? QTextOption::CenterTab
                                                           : QTextOption::LeftTab;
        tabs.append(QTextOption::Tab(stop.location - paragraph.firstLineHeadIndent, type));
    }
    format.setTabPositions(tabs);
    format.setProperty(TextProperty::spacingBefore, paragraph.spacingBefore);
    if (attributes.codeBlock)
        format.setProperty(TextProperty::codeBlock, true);
    if (attributes.tableRule)
        format.setProperty(TextProperty::tableRule, *attributes.tableRule);
    return format;
}

} // namespace

std::unique_ptr<QTextDocument> makeDocument(const StyledText& text, double width)
{
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setTextWidth(width);

    // Paragraph starts and the attributes at each, found first so that every block knows the
    // spacing before the next one.
    const QString& content = text.text();
    std::vector<int> starts{0};
    for (int i = 0; i < content.size(); ++i) {
        if (content.at(i) == QLatin1Char('\n'))
            starts.push_back(i + 1);
    }
    std::vector<TextAttributes> firsts;
    firsts.reserve(starts.size());
    for (int start : starts) {
        const TextAttributes* attributes = text.attributesAt(start);
        // An empty last paragraph takes the attributes of the line feed before it.
        if (!attributes)
            attributes = text.attributesAt(start - 1);
        firsts.push_back(attributes ? *attributes : TextAttributes());
    }
    auto before = [&](size_t paragraph) {
        return paragraph < firsts.size()
                   ? firsts[paragraph].paragraph.value_or(ParagraphStyle()).spacingBefore
                   : 0.0;
    };

    // Qt lays the first block out at the frame's top whatever its top margin; the frame's own
    // margin keeps the first paragraph's spacing before.
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setTopMargin(before(0));
    document->rootFrame()->setFrameFormat(frame);

    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    cursor.setBlockFormat(blockFormat(firsts[0], before(1)));
    size_t paragraph = 0;
    int position = 0;
    for (const StyledText::Run& run : text.runs()) {
        const QTextCharFormat format = charFormat(run.attributes);
        const int end = position + run.length;
        while (position < end) {
            int feed = int(content.indexOf(QLatin1Char('\n'), position));
            if (feed < 0 || feed >= end) {
                cursor.insertText(content.mid(position, end - position), format);
                position = end;
                break;
            }
            if (feed > position)
                cursor.insertText(content.mid(position, feed - position), format);
            ++paragraph;
            cursor.insertBlock(blockFormat(firsts[paragraph], before(paragraph + 1)), format);
            position = feed + 1;
        }
    }
    cursor.endEditBlock();
    return document;
}

QString copiedText(const QTextCursor& selection)
{
    const int from = selection.selectionStart();
    const int to = selection.selectionEnd();
    QString copied;
    const QTextDocument* document = selection.document();
    bool first = true;
    for (QTextBlock block = document->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (!first)
            copied += QLatin1Char('\n');
        first = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int a = std::max(from, fragment.position());
            const int b = std::min(to, fragment.position() + fragment.length());
            if (a >= b || fragment.charFormat().boolProperty(TextProperty::chipPadding))
                continue;
            copied += fragment.text().mid(a - fragment.position(), b - a);
        }
    }
    copied.replace(QChar(0x2028), QLatin1Char('\n'));
    return copied;
}

} // namespace tollin
