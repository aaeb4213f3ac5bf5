#pragma once

#include "StyledText.h"
#include "TranscriptItem.h"
#include "Typography.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tollin {

// The styled text of each text item, made once per item revision (and, for text laid out for
// one width such as a table, once per rounded width) and then handed out shared. Nobody changes
// a text once it is stored; a new revision or width makes a new one.
class RowText {
public:
    explicit RowText(Typography typography);

    // The text of a user, agent, thought, plan or notice item laid out `width` wide.
    std::shared_ptr<const StyledText> text(const TranscriptItem& item, double width);

    // The text of one item kind, freshly made.
    static StyledText make(const TranscriptItem::Kind& kind, const Typography& typography,
                           double width);

    const Typography& typography() const { return m_typography; }
    // How many texts were made: the work the cache exists to save.
    int renders() const { return m_renders; }

private:
    struct Entry {
        std::int64_t revision = 0;
        std::optional<int> width; // none: the text reads the same at any width
        std::shared_ptr<const StyledText> text;
    };

    Typography m_typography;
    std::unordered_map<std::string, Entry> m_entries;
    int m_renders = 0;
};

} // namespace tollin
