/*
 * Turns transcript items into styled text and keeps the results under a memory budget. A request
 * goes through text, which returns the stored object when revision and width still fit and
 * otherwise calls make, stores the result and evicts old entries. The map of entries, the recency
 * list and the byte total describe the same set of items and must change together: each entry
 * holds an iterator to its own id in the list and the cost it added to the total.
 */
#include "RowText.h"

#include "MarkdownRenderer.h"
#include "TranscriptColumn.h"

#include <algorithm>

namespace tollin {

namespace {

QString qstring(const std::string& text)
{
    return QString::fromStdString(text);
}

StyledText plain(const QString& text, const QFont& font, std::optional<QColor> color)
{
    StyledText styled;
    TextAttributes attributes;
    attributes.font = font;
    attributes.color = color;
    styled.append(text, attributes);
    return styled;
}

// Wrapped lines of a plan entry start under its text, after the marker and the tab.
const ParagraphStyle& planParagraph()
{
    static const ParagraphStyle style = [] {
        ParagraphStyle paragraph;
        paragraph.lineSpacing = 3;
        paragraph.spacingAfter = 4;
        paragraph.headIndent = 20;
        paragraph.tabStops = {TabStop{TabStop::Alignment::left, 20}};
        return paragraph;
    }();
    return style;
}

StyledText planText(const std::vector<PlanEntry>& entries, const Typography& typography)
{
    StyledText text;
    bool first = true;
    for (const PlanEntry& entry : entries) {
        const bool completed = entry.status == "completed";
        const QChar marker = completed                       ? QChar(0x2713)
                             : entry.status == "in_progress" ? QChar(0x25D0)
                                                             : QChar(0x25CB);
        TextAttributes attributes;
        attributes.font = typography.body;
        attributes.color = completed ? typography.muted : typography.ink;
        attributes.paragraph = planParagraph();
        // The line break leads each entry but the first, so the text does not end in an empty
        // paragraph.
        QString line = first ? QString() : QStringLiteral("\n");
        line += marker;
        line += QLatin1Char('\t');
        line += qstring(entry.content);
        text.append(line, attributes);
        first = false;
    }
    return text;
}

// A rough figure for what a stored text holds: its characters, and per run its attributes with
// their fonts and paragraph style.
std::size_t estimatedCost(const StyledText& text, const MarkdownRenderer::RenderedBlocks* blocks)
{
    // For example, 100 characters in 2 runs cost 256 + 200 + 640 = 1096; with 10 kept blocks that
    // becomes 2192 + 640 = 2832.
    const std::size_t own = 256 + std::size_t(text.length()) * 2 + text.runs().size() * 320;
    // The blocks hold the same text once more, cut into pieces.
    return blocks ? own * 2 + blocks->bySource.size() * 64 : own;
}

} // namespace

RowText::RowText(Typography typography, std::size_t budgetBytes)
    : m_typography(std::move(typography)), m_budget(budgetBytes)
{}

StyledText RowText::make(const TranscriptItem::Kind& kind, const Typography& typography,
                         double width, MarkdownRenderer::RenderedBlocks* blocks)
{
    auto render = [&](const std::string& markdown) {
        return blocks ? MarkdownRenderer::render(qstring(markdown), typography, width, *blocks)
                      : MarkdownRenderer::render(qstring(markdown), typography, width);
    };
    if (const auto* user = std::get_if<TranscriptItem::User>(&kind)) {
        StyledText text = render(user->text);
        // Tightens the line spacing the renderer chose, in runs that carry a paragraph style; the
        // others stay as rendered.
        text.update(0, text.length(), [](TextAttributes& attributes) {
            if (!attributes.paragraph)
                return;
            attributes.paragraph->lineHeightMultiple = 1.0;
            attributes.paragraph->lineSpacing = 4;
        });
        return text;
    }
    if (const auto* agent = std::get_if<TranscriptItem::Agent>(&kind))
        return render(agent->text);
    if (const auto* thought = std::get_if<TranscriptItem::Thought>(&kind)) {
        StyledText text = render(thought->text);
        const QColor muted = typography.muted;
        // Replaces the colour of every run, including any the renderer set itself, so the whole
        // thought reads muted.
        text.update(0, text.length(),
                    [&](TextAttributes& attributes) { attributes.color = muted; });
        return text;
    }
    if (const auto* tool = std::get_if<TranscriptItem::Tool>(&kind))
        return plain(qstring(tool->title), typography.mono, std::nullopt);
    if (const auto* plan = std::get_if<TranscriptItem::Plan>(&kind))
        return planText(plan->entries, typography);
    if (const auto* notice = std::get_if<TranscriptItem::Notice>(&kind))
        return plain(qstring(notice->text), typography.body, typography.muted);
    // A kind with no branch above gives an empty text.
    return {};
}

std::shared_ptr<const StyledText> RowText::text(const TranscriptItem& item, double width)
{
    const int rounded = roundedWidth(width);
    auto found = m_entries.find(item.id());
    if (found != m_entries.end()) {
        // Splicing relinks the node without invalidating iterators, so the entry's stored one
        // stays good. It happens before the revision check because a stale entry is about to be
        // refilled and counts as just used too.
        m_recent.splice(m_recent.begin(), m_recent, found->second.recent);
        if (found->second.revision == item.revision &&
            (!found->second.width || *found->second.width == rounded)) {
            return found->second.text;
        }
    }
    // A text made again for a new revision is likely to change again (a streamed message): its
    // blocks are kept from now on. A new width alone keeps no blocks, it is not streaming.
    std::shared_ptr<MarkdownRenderer::RenderedBlocks> blocks;
    // The first text of an item is made without blocks. The first new revision starts an empty set
    // for the renderer to fill, and later revisions hand the same set back in. A change of width
    // alone passes on a set that exists but starts none.
    if (found != m_entries.end()) {
        blocks = found->second.blocks;
        if (!blocks && found->second.revision != item.revision)
            blocks = std::make_shared<MarkdownRenderer::RenderedBlocks>();
    }
    auto text =
        std::make_shared<const StyledText>(make(item.kind, m_typography, width, blocks.get()));
    ++m_renders;
    const auto& runs = text->runs();
    // One run that depends on the width ties the whole text to it; otherwise the entry stores no
    // width and serves all of them.
    const bool dependsOnWidth = std::any_of(
        runs.begin(), runs.end(), [](const auto& run) { return run.attributes.widthDependent; });
    if (found == m_entries.end()) {
        m_recent.push_front(item.id());
        found = m_entries.emplace(item.id(), Entry{}).first;
        found->second.recent = m_recent.begin();
    }
    Entry& entry = found->second;
    // The old cost must leave the total before it is overwritten below, or the item would be
    // counted twice. A new entry has cost 0, so nothing is taken off.
    m_bytes -= entry.cost;
    entry.revision = item.revision;
    entry.width = dependsOnWidth ? std::optional<int>(rounded) : std::nullopt;
    entry.text = text;
    entry.blocks = std::move(blocks);
    entry.cost = estimatedCost(*text, entry.blocks.get());
    m_bytes += entry.cost;
    // The entry just filled is at the front of the list, and eviction works from the back and
    // spares the last one left, so this item stays cached.
    evict();
    return text;
}

void RowText::forget(const std::string& id)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    m_bytes -= found->second.cost;
    // The list node goes first, because its iterator lives in the entry erased next.
    m_recent.erase(found->second.recent);
    m_entries.erase(found);
}

void RowText::clear()
{
    m_entries.clear();
    m_recent.clear();
    m_bytes = 0;
}

void RowText::setTypography(Typography typography)
{
    m_typography = std::move(typography);
    clear();
}

void RowText::evict()
{
    // One entry may stay even if it alone exceeds the budget; otherwise a very large text would be
    // made again on each request.
    while (m_bytes > m_budget && m_recent.size() > 1) {
        const auto last = m_entries.find(m_recent.back());
        m_bytes -= last->second.cost;
        // The id is popped from the list only after it has served as the key to find the entry.
        m_entries.erase(last);
        m_recent.pop_back();
    }
}

} // namespace tollin
