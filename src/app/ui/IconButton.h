#pragma once

#include <QString>
#include <QWidget>

class QPainter;

namespace tollin {

// Draws a symbol one point size large (plus a point of room on each side), centred in the
// rectangle and turned by the angle in degrees.
void drawSymbol(QPainter& painter, const QString& symbol, const QColor& colour, const QRectF& in,
                double pointSize, double turn = 0);

// A small plain button drawn as one symbol: muted while enabled, faint at 0.6 while disabled, on
// a hover tint that a disabled button never shows. Its tooltip is also its accessible name, and
// assistive technology hears a button whose press is a click.
class IconButton : public QWidget {
    Q_OBJECT

public:
    IconButton(QString symbol, QString help, int side, double pointSize, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    // Whether the hover tint shows (the sidebar's buttons) or only the symbol (rows' buttons).
    void setHoverTint(bool tint) { m_hoverTint = tint; }
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {m_side, m_side}; }
    // Clicks the button, unless it is disabled.
    void click();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_symbol;
    int m_side;
    double m_pointSize;
    bool m_hovered = false;
    bool m_hoverTint = true;
};

} // namespace tollin
