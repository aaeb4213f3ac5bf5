#pragma once

#include "AccessibleRows.h"

#include <QAccessible>
#include <QRect>
#include <QString>

#include <cstddef>

class QAbstractScrollArea;

namespace tollin {

// What a painted list tells assistive technology about its rows. A list that paints its rows
// itself (a scroll area, no widget per row) implements this and registers its class name once
// with `PaintedListAccessible::install`; the rows then show as list items with a name, a value
// and one press action.
class PaintedRows {
public:
    virtual ~PaintedRows() = default;

    virtual std::size_t accessibleRowCount() const = 0;
    // In the viewport's coordinates.
    virtual QRect accessibleRowRect(std::size_t row) const = 0;
    virtual QString accessibleRowText(std::size_t row, QAccessible::Text text) const = 0;
    virtual bool accessibleRowSelected(std::size_t row) const = 0;
    virtual void pressAccessibleRow(std::size_t row) = 0;

    // The row's interface, made when first asked for and kept until the rows change.
    QAccessibleInterface* accessibleRow(std::size_t row) const;
    // Called by the list whenever its rows are built again.
    void forgetAccessibleRows() { m_accessibleRows.forget(); }

protected:
    // The scroll area that paints the rows; usually `this`.
    virtual QAbstractScrollArea* accessibleList() const = 0;

private:
    friend class PaintedRowAccessible;
    mutable AccessibleRows m_accessibleRows;
};

namespace PaintedListAccessible {

// Makes widgets of the class (its meta-object's name, "tollin::NodeList") that derive from
// PaintedRows show their rows as the children of one list element. Idempotent per name.
void install(const char* className);

} // namespace PaintedListAccessible

} // namespace tollin
