#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tollin::test {

// Shows a window and makes it the active one, so its window shortcuts hear the keys.
inline void showActive(QWidget& window)
{
    window.show();
    window.activateWindow();
    window.raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

// A press of one key as the window system delivers it: shortcuts first, then the focus widget.
inline void press(QWidget& window, Qt::Key key, const QString& text = {}, bool repeat = false)
{
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QTest::simulateEvent(target, true, key, Qt::NoModifier, text, repeat);
    QTest::simulateEvent(target, false, key, Qt::NoModifier, text, repeat);
}

} // namespace tollin::test
