#include "PaintedListAccessible.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QPointer>

#include <mutex>
#include <set>
#include <string>

namespace tollin {

// A row as a list item; the shared part (place, parent, action plumbing) comes from the base.
class PaintedRowAccessible : public PaintedAccessible {
public:
    PaintedRowAccessible(const PaintedRows* rows, std::size_t row)
        : PaintedAccessible(rows->accessibleList()), m_rows(rows), m_list(rows->accessibleList()),
          m_row(row)
    {}

    bool isValid() const override { return m_list && m_row < m_rows->accessibleRowCount(); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !isValid() || !m_list->isVisible();
        state.selectable = true;
        state.selected = isValid() && m_rows->accessibleRowSelected(m_row);
        return state;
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

protected:
    QRect localRect() const override { return m_rows->accessibleRowRect(m_row); }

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

class PaintedListInterface : public PaintedListElement {
public:
    PaintedListInterface(QWidget* widget, const PaintedRows* rows)
        : PaintedListElement(widget), m_rows(rows)
    {}

protected:
    std::size_t rowCount() const override { return m_rows->accessibleRowCount(); }
    QAccessibleInterface* row(std::size_t index) const override
    {
        return m_rows->accessibleRow(index);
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
