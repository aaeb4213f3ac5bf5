#include "TextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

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

// Where each paragraph of a text starts and the attributes at its first character.
struct Paragraphs {
    std::vector<int> starts;
    std::vector<TextAttributes> firsts;

    explicit Paragraphs(const StyledText& text)
    {
        const QString& content = text.text();
        starts.push_back(0);
        for (int i = 0; i < content.size(); ++i) {
            if (content.at(i) == QLatin1Char('\n'))
                starts.push_back(i + 1);
        }
        // One walk over the runs; an empty last paragraph takes the attributes of the line feed
        // before it.
        const auto& runs = text.runs();
        firsts.reserve(starts.size());
        std::size_t run = 0;
        int runStart = 0;
        for (const int start : starts) {
            while (run < runs.size() && runStart + runs[run].length <= start)
                runStart += runs[run++].length;
            if (run < runs.size())
                firsts.push_back(runs[run].attributes);
            else
                firsts.push_back(runs.empty() || start == 0 ? TextAttributes()
                                                            : runs.back().attributes);
        }
    }

    double before(std::size_t paragraph) const
    {
        return paragraph < firsts.size()
                   ? firsts[paragraph].paragraph.value_or(ParagraphStyle()).spacingBefore
                   : 0.0;
    }
    QTextBlockFormat format(std::size_t paragraph) const
    {
        return blockFormat(firsts[paragraph], before(paragraph + 1));
    }
};

// Qt throws a block's shaped glyphs away once it is laid out and shapes its text again each
// time it is drawn; a row is drawn on every frame it is in view, so its glyphs are kept.
void keepGlyphs(const QTextDocument& document, int fromBlock)
{
    for (QTextBlock block = document.findBlockByNumber(fromBlock); block.isValid();
         block = block.next())
        block.layout()->setCacheEnabled(true);
}

// A stretch of one paragraph as the cursor is to insert it. Qt starts a new block at a carriage
// return, a paragraph separator and its two frame marks as it does at a line feed; agent text
// holds any of them, and a block more than the text has paragraphs would put every paragraph
// after it out of step with the text's (updating in place would then write over the wrong
// ones). Each becomes one character that breaks no block, so that positions stay those of the
// text: the first two a line break, as Qt showed them, the marks a replacement character.
QString withinParagraph(QString stretch)
{
    for (QChar& c : stretch) {
        if (c == QLatin1Char('\r') || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
        else if (c == QChar(0xFDD0) || c == QChar(0xFDD1))
            c = QChar::ReplacementCharacter;
    }
    return stretch;
}

// Writes the text's paragraphs from `first` on at the cursor, which stands in the empty block
// that takes that paragraph.
void writeParagraphs(QTextCursor& cursor, const StyledText& text, const Paragraphs& paragraphs,
                     std::size_t first)
{
    const QString& content = text.text();
    cursor.setBlockFormat(paragraphs.format(first));
    std::size_t paragraph = first;
    int position = paragraphs.starts[first];
    int runStart = 0;
    for (const StyledText::Run& run : text.runs()) {
        const int end = runStart + run.length;
        runStart = end;
        if (end <= position)
            continue;
        const QTextCharFormat format = charFormat(run.attributes);
        while (position < end) {
            int feed = int(content.indexOf(QLatin1Char('\n'), position));
            if (feed < 0 || feed >= end) {
                cursor.insertText(withinParagraph(content.mid(position, end - position)), format);
                position = end;
                break;
            }
            if (feed > position)
                cursor.insertText(withinParagraph(content.mid(position, feed - position)), format);
            ++paragraph;
            cursor.insertBlock(paragraphs.format(paragraph), format);
            position = feed + 1;
        }
    }
}

// How far two texts agree, in characters and attributes.
int commonPrefix(const StyledText& a, const StyledText& b)
{
    const QString& x = a.text();
    const QString& y = b.text();
    const auto shorter = std::min(x.size(), y.size());
    int same = int(std::mismatch(x.constData(), x.constData() + shorter, y.constData()).first -
                   x.constData());
    std::size_t i = 0;
    std::size_t j = 0;
    int endA = 0;
    int endB = 0;
    int position = 0;
    while (position < same && i < a.runs().size() && j < b.runs().size()) {
        if (!(a.runs()[i].attributes == b.runs()[j].attributes))
            return position;
        if (endA <= position)
            endA = position + a.runs()[i].length;
        if (endB <= position)
            endB = position + b.runs()[j].length;
        position = std::min(endA, endB);
        if (position == endA)
            ++i;
        if (position == endB)
            ++j;
    }
    return std::min(position, same);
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
    const Paragraphs paragraphs(text);

    // Qt lays the first block out at the frame's top whatever its top margin; the frame's own
    // margin keeps the first paragraph's spacing before.
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setTopMargin(paragraphs.before(0));
    document->rootFrame()->setFrameFormat(frame);

    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    writeParagraphs(cursor, text, paragraphs, 0);
    cursor.endEditBlock();
    keepGlyphs(*document, 0);
    return document;
}

std::optional<int> updateDocument(QTextDocument& document, const StyledText& previous,
                                  const StyledText& text)
{
    const int same = commonPrefix(previous, text);
    if (same == previous.length() && same == text.length())
        return document.blockCount();
    const Paragraphs paragraphs(text);
    // The paragraph in which the texts part, and the one before it: that one's block format
    // reads the spacing before the next paragraph, so it is written again too. Everything
    // before it lies wholly in the common part, its line feeds included.
    const auto parting =
        std::size_t(std::upper_bound(paragraphs.starts.begin(), paragraphs.starts.end(), same) -
                    paragraphs.starts.begin()) -
        1;
    if (parting < 2)
        return std::nullopt;
    const std::size_t first = parting - 1;
    const QTextBlock block = document.findBlockByNumber(int(first));
    if (!block.isValid())
        return std::nullopt;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(block.position());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    writeParagraphs(cursor, text, paragraphs, first);
    // Before the edit ends: that lays the new blocks out, and their glyphs are kept only when
    // asked for by then.
    keepGlyphs(document, int(first));
    cursor.endEditBlock();
    return int(first);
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

QString copiedText(const StyledText& text, int from, int to)
{
    QString copied;
    int start = 0;
    for (const StyledText::Run& run : text.runs()) {
        const int a = std::max(from, start);
        const int b = std::min(to, start + run.length);
        start += run.length;
        if (a < b && !run.attributes.chipPadding)
            copied += QStringView(text.text()).mid(a, b - a);
    }
    // Read as the document shows it: every line break a line feed.
    copied = withinParagraph(std::move(copied));
    copied.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return copied;
}

namespace {

// Read in place: a paragraph can be megabytes long, and this is asked at every pointer move.
bool hasRightToLeft(const QString& text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

int positionAt(const QTextDocument& document, const QPointF& point)
{
    return positionAt(document, point, document.documentLayout()->hitTest(point, Qt::FuzzyHit));
}

int positionAt(const QTextDocument& document, const QPointF& point, int hit)
{
    const QTextBlock block = document.findBlock(std::max(hit, 0));
    const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    if (hit < 0 || !layout || layout->lineCount() == 0)
        return hit;
    // Only a paragraph that runs left to right throughout is looked at again, where a position
    // has one place on the line; where the text changes direction the hit test's choice stands.
    const QString text = block.text();
    if (hasRightToLeft(text))
        return hit;
    // And only a point well inside one of its lines: above, below, between or at the edge of
    // lines the hit test's choice stands.
    const QPointF inBlock = point - layout->position();
    QTextLine line;
    for (int i = 0; i < layout->lineCount() && !line.isValid(); ++i) {
        const QTextLine candidate = layout->lineAt(i);
        if (inBlock.y() > candidate.y() + 1 && inBlock.y() < candidate.y() + candidate.height() - 1)
            line = candidate;
    }
    if (!line.isValid())
        return hit;
    // The edges of the line's characters; a line that wraps ends, for the cursor, before the white
    // space it wrapped at.
    const int from = line.textStart();
    int to = from + line.textLength();
    if (line.lineNumber() + 1 < layout->lineCount())
        while (to > from && text.at(to - 1).isSpace())
            --to;
    const int hitInBlock = hit - block.position();
    if (hitInBlock < from || hitInBlock > to)
        return hit;
    auto distance = [&](int at) { return std::abs(line.cursorToX(at) - inBlock.x()); };
    int best = hitInBlock;
    double nearest = distance(hitInBlock);
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(from);
    for (qsizetype at = from; at >= 0 && at <= to; at = characters.toNextBoundary()) {
        if (const double d = distance(int(at)); d < nearest - 0.5) {
            best = int(at);
            nearest = d;
        }
    }
    return block.position() + best;
}

} // namespace tollin
