/*
 * Notes which widget inside an area held the focus and hands it back once, through a pointer that
 * turns null if that widget is deleted.
 */
#include "FocusReturn.h"

namespace tollin {

void FocusReturn::remember(const QWidget& within, const QWidget* cover)
{
    QWidget* focused = within.window()->focusWidget();
    const bool inside = focused && within.isAncestorOf(focused) &&
                        !(cover && (cover == focused || cover->isAncestorOf(focused)));
    m_widget = inside ? focused : nullptr;
}

void FocusReturn::giveBack()
{
    QWidget* widget = m_widget;
    m_widget = nullptr;
    if (widget && widget->isVisible() && widget->isEnabled())
        widget->setFocus(Qt::OtherFocusReason);
}

} // namespace tollin
