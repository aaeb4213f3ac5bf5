#pragma once

#include "AccessibleRows.h"

#include <QAccessible>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstddef>

class QWidget;

namespace tollin {

// What a painted list tells assistive technology about its rows. A list that paints its rows
// itself (a widget or a scroll area, no widget per row) implements this and registers its class
// name once with `PaintedListAccessible::install`; the rows then show as the list element's
// children. By
// default a row is a selectable list item with a name, a value and one press action, and has no
// parts; a list whose rows are more than that says so by overriding the rest.
class PaintedRows {
public:
    virtual ~PaintedRows() = default;

    virtual std::size_t accessibleRowCount() const = 0;
    // In the coordinates of the widget the rows are painted on (a scroll area's viewport).
    virtual QRect accessibleRowRect(std::size_t row) const = 0;
    virtual QString accessibleRowText(std::size_t row, QAccessible::Text text) const = 0;
    virtual QAccessible::Role accessibleRowRole(std::size_t row) const;
    // Asked only for a row that exists; a list item shown while the list is, selectable.
    virtual QAccessible::State accessibleRowState(std::size_t row) const;
    virtual bool accessibleRowSelected(std::size_t row) const;
    // The row under a point of the painted widget, or -1; by default the first whose rect holds
    // it.
    virtual int accessibleRowAt(const QPoint& point) const;
    // The press action, then whatever else the row offers.
    virtual QStringList accessibleRowActions(std::size_t row) const;
    // Called only with a name the row offers now.
    virtual void doAccessibleRowAction(std::size_t row, const QString& action);
    virtual void pressAccessibleRow(std::size_t row);

    // The parts of a row that act on their own (a link, a button), in order, each with a name
    // and one press action; none by default.
    virtual std::size_t accessiblePartCount(std::size_t row) const;
    virtual QAccessible::Role accessiblePartRole(std::size_t row, std::size_t part) const;
    // In the painted widget's coordinates.
    virtual QRect accessiblePartRect(std::size_t row, std::size_t part) const;
    virtual QString accessiblePartText(std::size_t row, std::size_t part,
                                       QAccessible::Text text) const;
    virtual void pressAccessiblePart(std::size_t row, std::size_t part);

    // The row's interface, made when first asked for and kept until the rows change.
    QAccessibleInterface* accessibleRow(std::size_t row) const;
    // Called by the list whenever its rows are built again.
    void forgetAccessibleRows() { m_accessibleRows.forget(); }

protected:
    // The widget that paints the rows, or the scroll area whose viewport does; usually `this`.
    virtual QWidget* accessibleList() const = 0;

private:
    friend class PaintedRowAccessible;
    friend class PaintedPartAccessible;
    friend class PaintedListFactory;
    mutable AccessibleRows m_accessibleRows;
};

namespace PaintedListAccessible {

// Makes widgets of the class (its meta-object's name, "tollin::NodeList") that derive from
// PaintedRows show their rows as the children of one list element. Idempotent per name.
void install(const char* className);

} // namespace PaintedListAccessible

} // namespace tollin
