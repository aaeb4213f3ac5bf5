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
        const QChar marker = completed                        ? QChar(0x2713)
                             : entry.status == "in_progress" ? QChar(0x25D0)
                                                              : QChar(0x25CB);
        TextAttributes attributes;
        attributes.font = typography.body;
        attributes.color = completed ? typography.muted : typography.ink;
        attributes.paragraph = planParagraph();
        QString line = first ? QString() : QStringLiteral("\n");
        line += marker;
        line += QLatin1Char('\t');
        line += qstring(entry.content);
        text.append(line, attributes);
        first = false;
    }
    return text;
}

} // namespace

RowText::RowText(Typography typography) : m_typography(std::move(typography)) {}

StyledText RowText::make(const TranscriptItem::Kind& kind, const Typography& typography,
                         double width)
{
    auto render = [&](const std::string& markdown) {
        return MarkdownRenderer::render(qstring(markdown), typography, width);
    };
    if (const auto* user = std::get_if<TranscriptItem::User>(&kind)) {
        StyledText text = render(user->text);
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
        text.update(0, text.length(), [&](TextAttributes& attributes) { attributes.color = muted; });
        return text;
    }
    if (const auto* tool = std::get_if<TranscriptItem::Tool>(&kind))
        return plain(qstring(tool->title), typography.mono, std::nullopt);
    if (const auto* plan = std::get_if<TranscriptItem::Plan>(&kind))
        return planText(plan->entries, typography);
    if (const auto* notice = std::get_if<TranscriptItem::Notice>(&kind))
        return plain(qstring(notice->text), typography.body, typography.muted);
    return {};
}

std::shared_ptr<const StyledText> RowText::text(const TranscriptItem& item, double width)
{
    const int rounded = roundedWidth(width);
    auto found = m_entries.find(item.id());
    if (found != m_entries.end() && found->second.revision == item.revision &&
        (!found->second.width || *found->second.width == rounded)) {
        return found->second.text;
    }
    auto text = std::make_shared<const StyledText>(make(item.kind, m_typography, width));
    ++m_renders;
    const auto& runs = text->runs();
    const bool dependsOnWidth = std::any_of(runs.begin(), runs.end(), [](const auto& run) {
        return run.attributes.widthDependent;
    });
    Entry entry{item.revision, dependsOnWidth ? std::optional<int>(rounded) : std::nullopt, text};
    m_entries.insert_or_assign(item.id(), std::move(entry));
    return text;
}

} // namespace tollin
