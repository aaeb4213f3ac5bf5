/*
 * Presents rows that a list paints itself as a tree of accessible elements: the list, its rows,
 * and the parts inside a row. A factory makes the list element for classes registered through
 * install(), and that element asks PaintedRows for a row's element when a child is wanted. Row and
 * part elements hold indices instead of data, and pass each question on to the PaintedRows of the
 * list. They check first that the list is alive and the index in range, because a client may keep
 * an element longer than its row exists. Lists must forget their row elements when they rebuild
 * their rows.
 */
#include "PaintedListAccessible.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <set>
#include <string>

namespace tollin {

namespace {

// The widget the rows are painted on: a scroll area's viewport, else the list itself.
QWidget* paintedSurface(QWidget* list)
{
    // The two differ once a scroll area has a frame or margins, so every conversion to or from
    // screen coordinates goes through this widget.
    auto* scrollArea = qobject_cast<QAbstractScrollArea*>(list);
    return scrollArea ? scrollArea->viewport() : list;
}

// A part of a painted list that has no widget of its own, to assistive technology: it lies in
// the painted widget where `localRect` says and offers its actions. Subclasses say what it is.
class PaintedAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedAccessible(const PaintedRows* rows, QWidget* list) : m_rows(rows), m_list(list) {}

    // No QObject stands behind a painted part, so it is reached through its parent element and not
    // by way of an object.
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
    // The cast matters: the action interface is the second base class, so its address differs from
    // that of the object, and a plain `this` turned into void* would point to the wrong base.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    // Assistive technology expects screen coordinates. Only the corner needs mapping, as the size
    // stays the same; an element that is no longer valid gives an empty rectangle.
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = localRect();
        return QRect(paintedSurface(m_list)->mapToGlobal(local.topLeft()), local.size());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    // Where the part lies on the painted widget; asked only while the part is valid.
    virtual QRect localRect() const = 0;
    // Whether the list is still there (the rows are asked nothing once it is gone).
    bool listAlive() const { return !m_list.isNull(); }
    bool listVisible() const { return m_list && m_list->isVisible(); }

    const PaintedRows* m_rows;

private:
    // Becomes null when the widget is destroyed. The rows are held by a plain pointer that cannot
    // tell, so this one has to be tested before they are asked.
    QPointer<QWidget> m_list;
};

} // namespace

// A part inside a row (a link, a button): a name and one press action.
class PaintedPartAccessible : public PaintedAccessible {
public:
    PaintedPartAccessible(const PaintedRows* rows, std::size_t row, std::size_t part)
        : PaintedAccessible(rows, rows->accessibleList()), m_row(row), m_part(part)
    {}

    // The order counts: the list must be alive before it is asked for its rows, and the row must
    // exist before its parts are counted. With 3 rows, an element for row 3 is invalid and the
    // part count is never asked.
    bool isValid() const override
    {
        return listAlive() && m_row < m_rows->accessibleRowCount() &&
               m_part < m_rows->accessiblePartCount(m_row);
    }
    // Goes through the row cache, so a part names the same element as its parent that the list
    // hands out as its child.
    QAccessibleInterface* parent() const override
    {
        return listAlive() ? m_rows->accessibleRow(m_row) : nullptr;
    }
    QAccessible::Role role() const override
    {
        return isValid() ? m_rows->accessiblePartRole(m_row, m_part) : QAccessible::Button;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !isValid() || !listVisible();
        return state;
    }
    QString text(QAccessible::Text text) const override
    {
        return isValid() ? m_rows->accessiblePartText(m_row, m_part, text) : QString();
    }
    QStringList actionNames() const override
    {
        return isValid() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        // Elements hold the rows as const because nearly all they do is read; pressing is what may
        // change the list, hence the cast.
        if (isValid() && name == pressAction())
            const_cast<PaintedRows*>(m_rows)->pressAccessiblePart(m_row, m_part);
    }

protected:
    QRect localRect() const override { return m_rows->accessiblePartRect(m_row, m_part); }

private:
    std::size_t m_row;
    std::size_t m_part;
};

// A row, whose children are its parts.
class PaintedRowAccessible : public PaintedAccessible {
public:
    PaintedRowAccessible(const PaintedRows* rows, std::size_t row)
        : PaintedAccessible(rows, rows->accessibleList()), m_row(row)
    {}

    bool isValid() const override { return listAlive() && m_row < m_rows->accessibleRowCount(); }
    QAccessible::Role role() const override
    {
        return isValid() ? m_rows->accessibleRowRole(m_row) : QAccessible::ListItem;
    }
    QAccessible::State state() const override
    {
        // A row that is gone cannot be asked for its state, so it reports itself as invisible.
        if (isValid())
            return m_rows->accessibleRowState(m_row);
        QAccessible::State state;
        state.invisible = true;
        return state;
    }
    QString text(QAccessible::Text text) const override
    {
        return isValid() ? m_rows->accessibleRowText(m_row, text) : QString();
    }
    QStringList actionNames() const override
    {
        return isValid() ? m_rows->accessibleRowActions(m_row) : QStringList{};
    }
    void doAction(const QString& name) override
    {
        // The actions are asked for again at this moment, since a client may send a name it read
        // before the row changed what it offers.
        if (isValid() && m_rows->accessibleRowActions(m_row).contains(name))
            const_cast<PaintedRows*>(m_rows)->doAccessibleRowAction(m_row, name);
    }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        const auto part = static_cast<std::size_t>(index);
        // The element is kept in m_parts, so asking twice for a part gives the same pointer, on
        // which indexOfChild relies.
        return m_parts.row(part, [&] { return new PaintedPartAccessible(m_rows, m_row, part); });
    }
    int childCount() const override
    {
        return isValid() ? static_cast<int>(m_rows->accessiblePartCount(m_row)) : 0;
    }
    // Compares pointers, and makes the elements of the parts it passes on the way if they are not
    // there yet.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point and each part's rect() are both in screen coordinates, so they compare
        // directly. Where parts overlap, the first in order wins.
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* part = child(i); part->rect().contains(x, y))
                return part;
        return nullptr;
    }

protected:
    QRect localRect() const override { return m_rows->accessibleRowRect(m_row); }

private:
    std::size_t m_row;
    // Made when first asked for and gone with the row's element, which the list drops whenever
    // it builds its rows again.
    mutable AccessibleRows m_parts;
};

QAccessible::Role PaintedRows::accessibleRowRole(std::size_t) const
{
    return QAccessible::ListItem;
}

// Selection comes from accessibleRowSelected, so a list with a selection needs to override that
// one method and can keep the rest of this state.
QAccessible::State PaintedRows::accessibleRowState(std::size_t row) const
{
    QAccessible::State state;
    state.invisible = !accessibleList()->isVisible();
    state.selectable = true;
    state.selected = accessibleRowSelected(row);
    return state;
}

bool PaintedRows::accessibleRowSelected(std::size_t) const
{
    return false;
}

int PaintedRows::accessibleRowAt(const QPoint& point) const
{
    // Asks for the rectangle of one row after another, so a list with many rows or a regular row
    // height may answer faster by overriding this.
    for (std::size_t row = 0; row < accessibleRowCount(); ++row)
        if (accessibleRowRect(row).contains(point))
            return static_cast<int>(row);
    return -1;
}

QStringList PaintedRows::accessibleRowActions(std::size_t) const
{
    return {QAccessibleActionInterface::pressAction()};
}

// Handles the press action and ignores other names; a list that offers more through
// accessibleRowActions has to override this as well.
void PaintedRows::doAccessibleRowAction(std::size_t row, const QString& action)
{
    if (action == QAccessibleActionInterface::pressAction())
        pressAccessibleRow(row);
}

void PaintedRows::pressAccessibleRow(std::size_t) {}

std::size_t PaintedRows::accessiblePartCount(std::size_t) const
{
    return 0;
}

QAccessible::Role PaintedRows::accessiblePartRole(std::size_t, std::size_t) const
{
    return QAccessible::Button;
}

QRect PaintedRows::accessiblePartRect(std::size_t, std::size_t) const
{
    return {};
}

QString PaintedRows::accessiblePartText(std::size_t, std::size_t, QAccessible::Text) const
{
    return {};
}

void PaintedRows::pressAccessiblePart(std::size_t, std::size_t) {}

// The new element remembers the index, not the row's content. After the rows change, the same
// index may mean another row, which is why the cache has to be forgotten then. The index is not
// checked here; callers in this code do that first or have just counted the rows.
QAccessibleInterface* PaintedRows::accessibleRow(std::size_t row) const
{
    return m_accessibleRows.row(row, [this, row] { return new PaintedRowAccessible(this, row); });
}

namespace {

// The list as one list element whose children are its rows (not its viewport and scroll bars).
class PaintedListInterface : public QAccessibleWidget {
public:
    PaintedListInterface(QWidget* widget, const PaintedRows* rows, QWidget* list)
        : QAccessibleWidget(widget, QAccessible::List), m_rows(rows), m_list(list)
    {}

    // Counted afresh on each call, so the element needs no notice when the list grows or shrinks.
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
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The incoming point is in screen coordinates, while the rows answer in those of the
        // painted widget. A point on no row gives -1, which child() turns into null.
        const int at = m_rows->accessibleRowAt(paintedSurface(m_list)->mapFromGlobal(QPoint(x, y)));
        return child(at);
    }

private:
    const PaintedRows* m_rows;
    QWidget* m_list;
};

// Created on first use, so a class can be registered at any time, even while other static objects
// are still being set up.
std::set<std::string>& installed()
{
    static std::set<std::string> names;
    return names;
}

} // namespace

// A friend of PaintedRows, for the scroll area it names.
class PaintedListFactory {
public:
    // Qt calls this with the class name of an object and then with those of its base classes, so a
    // subclass of a registered class is found too. Returning null leaves the object to other
    // factories.
    static QAccessibleInterface* make(const QString& className, QObject* object)
    {
        if (!object || !object->isWidgetType() || !installed().count(className.toStdString()))
            return nullptr;
        // PaintedRows is no QObject, so the way from the object to it leads across the class
        // hierarchy, which needs a dynamic_cast; a class registered without deriving from it
        // yields null.
        const auto* rows = dynamic_cast<const PaintedRows*>(object);
        return rows ? new PaintedListInterface(static_cast<QWidget*>(object), rows,
                                               rows->accessibleList())
                    : nullptr;
    }
};

void PaintedListAccessible::install(const char* className)
{
    // A static's initialiser runs once, so the factory is installed a single time however many
    // classes register. The comma supplies a value because installFactory returns none.
    static const bool factoryInstalled =
        (QAccessible::installFactory(&PaintedListFactory::make), true);
    (void)factoryInstalled;
    installed().insert(className);
}

} // namespace tollin
