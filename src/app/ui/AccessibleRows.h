#pragma once

#include <QAccessible>

#include <cstddef>
#include <functional>
#include <map>

namespace tollin {

// The accessibility interfaces of a painted list's rows: made when first asked for, kept (by
// the registry's ids) until the rows are built again.
class AccessibleRows {
public:
    AccessibleRows() = default;
    AccessibleRows(const AccessibleRows&) = delete;
    AccessibleRows& operator=(const AccessibleRows&) = delete;
    ~AccessibleRows() { forget(); }

    QAccessibleInterface* row(std::size_t index,
                              const std::function<QAccessibleInterface*()>& make)
    {
        if (const auto made = m_ids.find(index); made != m_ids.end())
            if (QAccessibleInterface* shown = QAccessible::accessibleInterface(made->second))
                return shown;
        QAccessibleInterface* made = make();
        m_ids[index] = QAccessible::registerAccessibleInterface(made);
        return made;
    }

    void forget()
    {
        for (const auto& [index, id] : m_ids)
            QAccessible::deleteAccessibleInterface(id);
        m_ids.clear();
    }

private:
    std::map<std::size_t, QAccessible::Id> m_ids;
};

} // namespace tollin
