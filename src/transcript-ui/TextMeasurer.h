#pragma once

#include "StyledText.h"

#include <QSizeF>

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

class QTextDocument;

namespace tollin {

// A text laid out at one width: the object that both measuring and drawing use, so that a row is
// laid out once for its text and width. Immutable once made; held shared by the cache and by the
// row views that draw it.
struct LaidOutText {
    std::shared_ptr<const StyledText> text;
    // Shared with the next revision of the same text when that is written into it in place.
    std::shared_ptr<QTextDocument> document;
    double width = 0;
    QSizeF size; // what the text takes, decorations included, in whole pixels
    // Where it starts to differ from the text whose document it took over (document
    // coordinates): what a row that drew that text needs to draw again. 0 when made anew.
    double changedFrom = 0;

    LaidOutText();
    ~LaidOutText();
};

// Lays texts out and keeps the results in a cache bounded in memory: the least recently used
// layouts go first once the estimate of their memory passes the budget. Row heights are kept
// elsewhere (RowHeightCache), so a layout that was dropped is only made again to be drawn.
//
// A text may name its lineage (the item it shows): a new text of the same lineage and rounded
// width is then written into the previous one's document, only from the paragraph where the two
// part, so that a streamed message costs per chunk what the chunk changed. The previous layout
// leaves the cache; a row that still holds it draws the newer text until it is configured anew.
class TextMeasurer {
public:
    static constexpr std::size_t defaultBudget = 32u << 20;

    explicit TextMeasurer(std::size_t budgetBytes = defaultBudget);
    ~TextMeasurer();

    // The text laid out at the width, from the cache when this same text was laid out at the
    // same rounded width.
    std::shared_ptr<const LaidOutText> layout(std::shared_ptr<const StyledText> text, double width,
                                              std::string_view lineage = {});
    QSizeF measure(std::shared_ptr<const StyledText> text, double width,
                   std::string_view lineage = {})
    {
        return layout(std::move(text), width, lineage)->size;
    }

    // One text that is about to be laid out.
    struct Request {
        std::shared_ptr<const StyledText> text;
        double width = 0;
        std::string lineage;
    };
    // Lays out at once, on several threads, those of the texts that are neither cached nor the
    // next revision of a cached text of their lineage; layout() then finds them. Shaping text is
    // most of what a screenful of new rows costs, and the texts share nothing.
    void prepare(std::vector<Request> requests);

    // The size a laid-out document takes: the right edge and the bottom of its lines, and of the
    // code block backgrounds drawn around them, each rounded up to a whole pixel; (0, 0) when
    // no line was laid out.
    static QSizeF size(const QTextDocument& document);

    // How many layouts were made, and the memory the cached ones are estimated to take.
    int layouts() const { return m_layouts; }
    // How many of those were written into a previous layout's document.
    int updates() const { return m_updates; }
    std::size_t bytes() const { return m_bytes; }
    std::size_t count() const { return m_order.size(); }

private:
    using Key = std::pair<const StyledText*, int>;
    struct Node {
        Key key;
        std::shared_ptr<const LaidOutText> laid;
        std::size_t cost = 0;
        std::string lineage;
    };

    void drop(std::list<Node>::iterator node);
    void store(const Key& key, std::shared_ptr<const LaidOutText> laid, std::string_view lineage);

    std::size_t m_budget;
    std::size_t m_bytes = 0;
    int m_layouts = 0;
    int m_updates = 0;
    std::unordered_map<std::string, std::list<Node>::iterator> m_latest; // by lineage
    std::list<Node> m_order;                                             // most recently used first
    std::map<Key, std::list<Node>::iterator> m_index;
};

} // namespace tollin
