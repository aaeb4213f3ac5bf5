#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QWidget>

namespace tollin::test {

// Whether a click at the middle of the widget lands on it. A widget made for a new state is
// placed by the event loop after it is shown; until then a click at its middle lands on whatever
// stood there before.
inline bool standsInPlace(QWidget* widget)
{
    QWidget* window = widget->window();
    return widget->isVisible() &&
           window->childAt(widget->mapTo(window, widget->rect().center())) == widget;
}

// Clicks the widget once it stands where the click lands; false when it never did.
[[nodiscard]] inline bool clickOnceInPlace(QWidget* widget, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!standsInPlace(widget)) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QTest::mouseClick(widget, Qt::LeftButton);
    return true;
}

} // namespace tollin::test
