#pragma once

#include <QPointer>
#include <QWidget>

namespace tollin {

// Where the keyboard was when something came up over it (an overlay of the window, a pane over a
// conversation), to give it back when that goes. Hiding a widget that holds the keyboard passes it
// on to the next widget in the window's chain, which may be any of them: what the person types
// next would land there. Main thread only.
class FocusReturn {
public:
    // Notes the window's focused widget when it lies inside `within` and outside `cover` (what
    // comes up); otherwise nothing.
    void remember(const QWidget& within, const QWidget* cover = nullptr);
    // Gives the keyboard back to the noted widget while it is still on screen and enabled (one
    // that left the screen meanwhile leaves it where it is); forgets it either way.
    void giveBack();

private:
    QPointer<QWidget> m_widget;
};

} // namespace tollin
