#include "PaintedListAccessible.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <mutex>
#include <set>
#include <string>

namespace tollin {

class PaintedRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedRowAccessible(const PaintedRows* rows, std::size_t row)
        : m_rows(rows), m_list(rows->accessibleList()), m_row(row)
    {}

    bool isValid() const override { return m_list && m_row < m_rows->accessibleRowCount(); }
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
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !isValid() || !m_list->isVisible();
        state.selectable = true;
        state.selected = isValid() && m_rows->accessibleRowSelected(m_row);
        return state;
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_rows->accessibleRowRect(m_row);
        return QRect(m_list->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QString text(QAccessible::Text text) const override
    {
        return isValid() ? m_rows->accessibleRowText(m_row, text) : QString();
    }
    QStringList actionNames() const override
    {
        return isValid() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        if (isValid() && name == pressAction())
            const_cast<PaintedRows*>(m_rows)->pressAccessibleRow(m_row);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const PaintedRows* m_rows;
    QPointer<QAbstractScrollArea> m_list;
    std::size_t m_row;
};

QAccessibleInterface* PaintedRows::accessibleRow(std::size_t row) const
{
    return m_accessibleRows.row(row, [this, row] { return new PaintedRowAccessible(this, row); });
}

namespace {

class PaintedListInterface : public QAccessibleWidget {
public:
    PaintedListInterface(QWidget* widget, const PaintedRows* rows)
        : QAccessibleWidget(widget, QAccessible::List), m_rows(rows)
    {}

    int childCount() const override { return static_cast<int>(m_rows->accessibleRowCount()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        return m_rows->accessibleRow(static_cast<std::size_t>(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (m_rows->accessibleRow(static_cast<std::size_t>(i)) == child)
                return i;
        return -1;
    }

private:
    const PaintedRows* m_rows;
};

std::set<std::string>& installed()
{
    static std::set<std::string> names;
    return names;
}

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType() || !installed().count(className.toStdString()))
        return nullptr;
    const auto* rows = dynamic_cast<const PaintedRows*>(object);
    return rows ? new PaintedListInterface(static_cast<QWidget*>(object), rows) : nullptr;
}

} // namespace

void PaintedListAccessible::install(const char* className)
{
    static const bool factoryInstalled = (QAccessible::installFactory(factory), true);
    (void)factoryInstalled;
    installed().insert(className);
}

} // namespace tollin
