#pragma once

#include "TintedLabel.h"

#include <QWidget>

class QPainter;

namespace tollin {

// A rounded rectangle behind a group of views: filled with a palette colour and, when asked,
// outlined 1 pt inside its edge with the hairline colour, optionally with the soft shadow of a
// floating panel. Its children are laid out by the owner.
class CardSurface : public QWidget {
    Q_OBJECT

public:
    CardSurface(double radius, bool paperFill, bool outlined, QWidget* parent = nullptr);

    // The shadow of floating panels: black at 8 %, 16 pt of blur, 4 pt down.
    void castShadow() { castShadow(this); }
    static void castShadow(QWidget* widget);
    // Draws the shape into a rectangle, for views that paint their own content over it.
    static void paint(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                      const QColor& outline);
    // The outline's colour; the hairline unless the owner marks focus with another.
    void setOutline(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_radius;
    bool m_paperFill;
    bool m_outlined;
    QColor m_outline;
};

} // namespace tollin
