#pragma once

#include "TintedLabel.h"

#include <QWidget>

class QPainter;
class QVBoxLayout;

namespace tollin {

// A rounded rectangle behind a group of views: filled with a palette colour and, when asked,
// outlined 1 pt inside its edge with the hairline colour, optionally with the soft shadow of a
// floating panel. Its children are laid out by the owner.
class CardSurface : public QWidget {
    Q_OBJECT

public:
    CardSurface(double radius, bool paperFill, bool outlined, QWidget* parent = nullptr);

    // The shadow of floating panels: black at 8 %, 16 pt of blur, 4 pt down, under a rounded
    // rectangle of the widget's size (made once per size, not at every paint).
    void castShadow() { castShadow(this, m_radius); }
    static void castShadow(QWidget* widget, double radius);
    // Draws the shape into a rectangle, for views that paint their own content over it.
    static void paint(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                      const QColor& outline);
    // The outline's colour; the hairline unless the owner marks focus with another.
    void setOutline(const QColor& colour);

    // Lays the card into its owner the way the pane's cards sit: 24 pt of room at the leading
    // and trailing sides, at most maximumWidth wide at the leading edge; gives the card's own
    // stack, with 14 pt of padding and the spacing between its children.
    QVBoxLayout* fillCard(QWidget* owner, int maximumWidth, int spacing);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    bool m_paperFill;
    bool m_outlined;
    QColor m_outline;
};

} // namespace tollin
