#pragma once

#include "MarkdownRenderer.h"
#include "StyledText.h"
#include "TranscriptItem.h"
#include "Typography.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tollin {

// The styled text of each text item, made once per item revision (and, for text laid out for
// one width such as a table, once per rounded width) and then handed out shared. Nobody changes
// a text once it is stored; a new revision or width makes a new one. The cache is bounded in
// memory: the least recently asked-for texts go first once their estimated size passes the
// budget (rows in view keep theirs through their laid-out text, and heights are kept apart, so
// nothing visible moves). An item whose text changed keeps its rendered blocks, so that a message
// streamed chunk by chunk renders only what each chunk changed.
class RowText {
public:
    static constexpr std::size_t defaultBudget = 16u << 20;

    explicit RowText(Typography typography, std::size_t budgetBytes = defaultBudget);

    // The text of a user, agent, thought, plan or notice item laid out `width` wide.
    std::shared_ptr<const StyledText> text(const TranscriptItem& item, double width);

    // The text of one item kind, freshly made.
    static StyledText make(const TranscriptItem::Kind& kind, const Typography& typography,
                           double width, MarkdownRenderer::RenderedBlocks* blocks = nullptr);

    // Drops what is kept of one item (an item of another transcript may come with its id and
    // revision), or of all.
    void forget(const std::string& id);
    void clear();

    const Typography& typography() const { return m_typography; }
    // Texts from now on are made with this typography (new colours after an appearance change);
    // every text kept is dropped.
    void setTypography(Typography typography);
    // How many texts were made: the work the cache exists to save.
    int renders() const { return m_renders; }
    std::size_t count() const { return m_entries.size(); }
    std::size_t bytes() const { return m_bytes; }

private:
    struct Entry {
        std::int64_t revision = 0;
        std::optional<int> width; // none: the text reads the same at any width
        std::shared_ptr<const StyledText> text;
        // Kept once the item's text has changed: the blocks its next revision may reuse.
        std::shared_ptr<MarkdownRenderer::RenderedBlocks> blocks;
        std::size_t cost = 0;
        std::list<std::string>::iterator recent;
    };

    void evict();

    Typography m_typography;
    std::size_t m_budget;
    std::size_t m_bytes = 0;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_recent; // item ids, most recently asked-for first
    int m_renders = 0;
};

} // namespace tollin
