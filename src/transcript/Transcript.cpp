#include "Transcript.h"

#include <charconv>
#include <cmath>

namespace tollin {

namespace {

// Past this no transcript counted: a larger number in an id comes from elsewhere and is left
// out, so that counting on from it cannot overflow.
constexpr std::int64_t kLargestIDNumber = std::int64_t(1) << 53;

// The number after the last "#" of an id, or after "item-"; none for ids of another form.
std::optional<std::int64_t> idNumber(std::string_view id)
{
    std::string_view digits;
    if (auto hash = id.rfind('#'); hash != std::string_view::npos)
        digits = id.substr(hash + 1);
    else if (id.starts_with("item-"))
        digits = id.substr(5);
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front())))
        return std::nullopt;
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size() || number > kLargestIDNumber)
        return std::nullopt;
    return number;
}

// The whole seconds of a turn's length. A clock that stepped back or a broken measurement must
// not become a negative length or an undefined conversion; past 2^53 seconds the stored integer
// would no longer read back exactly.
std::int64_t wholeSeconds(double seconds)
{
    constexpr double kLargestExact = 9007199254740992.0;
    if (!std::isfinite(seconds) || seconds < 0)
        return 0;
    return static_cast<std::int64_t>(std::min(std::trunc(seconds), kLargestExact));
}

} // namespace

Transcript::Transcript(std::vector<TranscriptItem> items) : m_items(std::move(items))
{
    // Ids are "<base>#<n>" and a tool call id may itself hold "#": the key ends at the last one.
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (!std::holds_alternative<TranscriptItem::Tool>(m_items[i].kind))
            continue;
        const std::string& id = m_items[i].id();
        m_toolRows[id.substr(0, std::min(id.rfind('#'), id.size()))] = i;
    }
    // Merged or hand-edited items can hold numbers past the count; a new id must not repeat one.
    m_nextID = static_cast<std::int64_t>(m_items.size());
    for (const TranscriptItem& item : m_items)
        if (auto number = idNumber(item.id()))
            m_nextID = std::max(m_nextID, *number);
}

Transcript::Change Transcript::apply(const SessionUpdate& update)
{
    switch (update.kind()) {
    case SessionUpdate::Kind::userMessageChunk:
        return appendChunk(*update.chunk(), Stream::user);
    case SessionUpdate::Kind::agentMessageChunk:
        return appendChunk(*update.chunk(), Stream::agent);
    case SessionUpdate::Kind::agentThoughtChunk:
        return appendChunk(*update.chunk(), Stream::thought);
    case SessionUpdate::Kind::toolCall:
        return toolCall(*update.asToolCall());
    case SessionUpdate::Kind::toolCallUpdate:
        return toolCallUpdate(*update.asToolCallUpdate());
    case SessionUpdate::Kind::plan:
        return plan(update.asPlan()->entries);
    case SessionUpdate::Kind::configOptions:
    case SessionUpdate::Kind::availableCommands:
    case SessionUpdate::Kind::unknown:
        break;
    }
    return Change::none();
}

Transcript::Change Transcript::appendUser(std::string text)
{
    return append(TranscriptItem::User{std::move(text)}, std::nullopt);
}

Transcript::Change Transcript::notice(std::string text)
{
    return append(TranscriptItem::Notice{std::move(text)}, std::nullopt);
}

Transcript::Change Transcript::endTurn(double durationSeconds, double endedAt)
{
    // The agent's texts since the person last spoke, in order; other kinds are passed over.
    std::size_t first = m_items.size();
    while (first > 0 && !std::holds_alternative<TranscriptItem::User>(m_items[first - 1].kind))
        --first;
    std::string text;
    bool taken = false;
    for (std::size_t i = first; i < m_items.size(); ++i) {
        if (const auto* agent = std::get_if<TranscriptItem::Agent>(&m_items[i].kind)) {
            if (taken)
                text += "\n\n";
            text += agent->text;
            taken = true;
        }
    }
    return append(TranscriptItem::TurnEnd{wholeSeconds(durationSeconds), endedAt, std::move(text)},
                  std::nullopt);
}

Transcript::Change Transcript::settleToolCalls()
{
    // Every item, not only the ones found by id: stored items may repeat a tool call id.
    Change first = Change::none();
    for (std::size_t i = m_items.size(); i-- > 0;)
        if (Change settled = settleToolCall(i); settled.change != Change::Case::none)
            first = settled;
    return first;
}

Transcript::Change Transcript::settleToolCall(std::size_t index)
{
    const auto* tool =
        index < m_items.size() ? std::get_if<TranscriptItem::Tool>(&m_items[index].kind) : nullptr;
    if (!tool ||
        (tool->status != ToolCallStatus::pending && tool->status != ToolCallStatus::inProgress))
        return Change::none();
    std::get<TranscriptItem::Tool>(m_items.edit(index).kind).status.reset();
    return updated(index);
}

Transcript::Change Transcript::appendChunk(const ContentChunk& chunk, Stream stream)
{
    const auto* text = chunk.content.asText();
    if (!text)
        return Change::none();
    if (m_open && m_open->stream == stream && m_open->messageId == chunk.messageId &&
        !m_items.empty()) {
        m_items.appendText(m_items.size() - 1, text->text);
        return updated(m_items.size() - 1);
    }
    std::optional<std::string> base;
    TranscriptItem::Kind kind;
    switch (stream) {
    case Stream::agent:
        kind = TranscriptItem::Agent{text->text};
        base = chunk.messageId;
        break;
    case Stream::thought:
        kind = TranscriptItem::Thought{text->text};
        if (chunk.messageId)
            base = "thought-" + *chunk.messageId;
        break;
    case Stream::user:
        kind = TranscriptItem::User{text->text};
        if (chunk.messageId)
            base = "user-" + *chunk.messageId;
        break;
    }
    Change change = append(std::move(kind), base);
    m_open = Open{stream, chunk.messageId};
    return change;
}

Transcript::Change Transcript::toolCall(const ToolCall& call)
{
    TranscriptItem::Tool tool{call.title, call.kind, call.status};
    if (auto found = m_toolRows.find(call.toolCallId); found != m_toolRows.end()) {
        // A repeated announcement replaces the item wholly, absent fields included.
        m_items.edit(found->second).kind = std::move(tool);
        return updated(found->second);
    }
    Change change = append(std::move(tool), call.toolCallId);
    m_toolRows[call.toolCallId] = change.index;
    return change;
}

Transcript::Change Transcript::toolCallUpdate(const ToolCallUpdate& update)
{
    if (auto found = m_toolRows.find(update.toolCallId); found != m_toolRows.end()) {
        auto& tool = std::get<TranscriptItem::Tool>(m_items.edit(found->second).kind);
        if (update.title)
            tool.title = *update.title;
        if (update.kind)
            tool.kind = update.kind;
        if (update.status)
            tool.status = update.status;
        return updated(found->second);
    }
    Change change = append(
        TranscriptItem::Tool{update.title.value_or(update.toolCallId), update.kind, update.status},
        update.toolCallId);
    m_toolRows[update.toolCallId] = change.index;
    return change;
}

Transcript::Change Transcript::plan(const std::vector<PlanEntry>& entries)
{
    if (!m_items.empty()) {
        if (std::holds_alternative<TranscriptItem::Plan>(m_items.back().kind)) {
            std::get<TranscriptItem::Plan>(m_items.edit(m_items.size() - 1).kind).entries =
                entries;
            return updated(m_items.size() - 1);
        }
    }
    return append(TranscriptItem::Plan{entries}, std::nullopt);
}

Transcript::Change Transcript::append(TranscriptItem::Kind kind,
                                      std::optional<std::string_view> base)
{
    ++m_nextID;
    std::string id = base ? std::string(*base) + "#" + std::to_string(m_nextID)
                          : "item-" + std::to_string(m_nextID);
    m_items.push_back(TranscriptItem(std::move(id), std::move(kind), 0));
    m_open.reset();
    return Change::inserted(m_items.size() - 1);
}

Transcript::Change Transcript::updated(std::size_t index)
{
    ++m_items.edit(index).revision;
    return Change::updated(index);
}

} // namespace tollin
