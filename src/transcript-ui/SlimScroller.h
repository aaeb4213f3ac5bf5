#pragma once

#include "AssetCatalogue.h"

#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <optional>

namespace tollin {

// A scroller that lies over the trailing edge of a scrolled view rather than beside it: a slim
// rounded thumb on a bare track, with no arrow buttons, in the colours of the view's appearance.
// It follows a scroll bar that keeps the range, the page and the value (the view's own, which is
// not shown), shows itself only while there is something to scroll, and moves that value when
// the person drags the thumb or presses on the track.
class SlimScroller : public QWidget {
    Q_OBJECT

public:
    SlimScroller(QScrollBar* model, Appearance appearance, QWidget* parent = nullptr);

    // Draws in the colours of another appearance from now on.
    void setAppearance(Appearance appearance);

    // Lays the scroller over a rectangle of its parent and shows it there only while there is
    // something to scroll and room for the thumb.
    void place(const QRect& geometry);

    // The thumb in the scroller's own coordinates; empty when there is nothing to scroll.
    QRect thumbRect() const;
    bool isDragging() const { return m_grab.has_value(); }
    // The thumb's colour now: fainter at rest than under the pointer or while dragged.
    QColor thumbColor() const;

    // How wide the scroller lies over the view, how wide its thumb is, and the thumb's least
    // length.
    static constexpr int thickness = 12;
    static constexpr int thumbWidth = 6;
    static constexpr int shortestThumb = 24;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect track() const;
    void follow();

    QPointer<QScrollBar> m_model;
    Appearance m_appearance;
    // Where in the thumb the pointer holds it, while it does.
    std::optional<int> m_grab;
    bool m_hovered = false;
};

} // namespace tollin
