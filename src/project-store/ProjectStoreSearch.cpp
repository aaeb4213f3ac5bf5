// Search of what was said.

#include "ProjectStore.h"
#include "StoreRows.h"
#include "Text.h"

namespace tollin {

std::optional<std::string> ftsQuery(const std::vector<std::string>& words)
{
    std::string query;
    for (const std::string& word : words) {
        if (!containsLetterOrNumber(word))
            continue;
        if (!query.empty())
            query += " AND ";
        // A quoted phrase cannot turn into an operator or a column filter; the asterisk makes its
        // last token a prefix.
        query += '"';
        for (char c : word) {
            if (c == '"')
                query += '"';
            // FTS5 reads its query text only up to a NUL. The tokenizer breaks tokens at a NUL as
            // at a space, so a space inside the phrase matches the same.
            query += c == '\0' ? ' ' : c;
        }
        query += "\" *";
    }
    if (query.empty())
        return std::nullopt;
    return query;
}

std::vector<SaidMatch> ProjectStore::searchSaid(const std::vector<std::string>& words)
{
    auto query = ftsQuery(words);
    if (!query)
        return {};
    return m_database->read([&](Connection& db) {
        // With min() as the only aggregate, SQLite takes the other columns from the row with the
        // lowest rank: each conversation's best-matching message.
        return store_rows::readAll<SaidMatch>(
            db,
            "SELECT conversation_id, item_id, text, min(rank)\n"
            "FROM (\n"
            "  SELECT conversation_id, item_id, text, rank FROM conversation_text\n"
            "  WHERE conversation_text MATCH ?\n"
            ")\n"
            "GROUP BY conversation_id",
            {*query}, [](const Row& row) -> std::optional<SaidMatch> {
                auto conversationID = store_rows::idColumn(row, "conversation_id");
                auto itemID = row.text("item_id");
                auto text = row.text("text");
                if (!conversationID || !itemID || !text)
                    return std::nullopt;
                return SaidMatch{*conversationID, *itemID, *text};
            });
    });
}

} // namespace tollin
