#pragma once

// Helpers the store's operations share for turning rows into records and records into values.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Database.h"
#include "Ids.h"

namespace tollin::store_rows {

// The column's text as canonical UUID text, or none when it is NULL or not a UUID. For a Row
// or a StatementRow.
template <typename AnyRow>
std::optional<std::string> idColumn(const AnyRow& row, std::string_view column)
{
    auto text = row.textView(column);
    return text ? parseId(*text) : std::nullopt;
}

inline SqlValue optionalValue(const std::optional<std::string>& value)
{
    return value ? SqlValue(*value) : SqlValue(nullptr);
}

// The records of every row that reads; rows that do not are left out. A reader of StatementRow
// reads each row where the statement stands, without copying it into a Row first.
template <typename Record, typename Reader>
std::vector<Record> readAll(Connection& db, std::string_view sql, const SqlArguments& arguments,
                            Reader reader)
{
    std::vector<Record> records;
    if constexpr (std::is_invocable_v<Reader, const StatementRow&>) {
        db.forEachRow(sql, arguments, [&](const StatementRow& row) {
            if (auto record = reader(row))
                records.push_back(std::move(*record));
        });
    } else {
        for (const Row& row : db.fetchAll(sql, arguments)) {
            if (auto record = reader(row))
                records.push_back(std::move(*record));
        }
    }
    return records;
}

} // namespace tollin::store_rows
