#pragma once

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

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

// A part of a painted list that has no widget of its own, to assistive technology: it lies in
// the list's viewport where `localRect` says, has no children unless a subclass gives some, and
// offers its actions. Subclasses say what it is (isValid, role, state, text, actions).
class PaintedAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit PaintedAccessible(QAbstractScrollArea* list) : m_list(list) {}

    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_list.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = localRect();
        return QRect(m_list->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    // Where the part lies in the list's viewport; asked only while the part is valid.
    virtual QRect localRect() const = 0;

private:
    QPointer<QAbstractScrollArea> m_list;
};

// A painted list to assistive technology: one list element whose children are its rows (not its
// viewport and scroll bars). Subclasses say how many rows there are and give each one's element.
class PaintedListElement : public QAccessibleWidget {
public:
    explicit PaintedListElement(QWidget* widget) : QAccessibleWidget(widget, QAccessible::List) {}

    int childCount() const override { return static_cast<int>(rowCount()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        return row(static_cast<std::size_t>(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (row(static_cast<std::size_t>(i)) == child)
                return i;
        return -1;
    }

protected:
    virtual std::size_t rowCount() const = 0;
    virtual QAccessibleInterface* row(std::size_t index) const = 0;
};

} // namespace tollin
