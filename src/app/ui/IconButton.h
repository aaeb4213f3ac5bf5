#pragma once

#include <QWidget>

class QPainter;

namespace tollin {

// Draws a symbol centred in a rectangle at the given point size, tinted, turned by `turn`
// degrees; rows that paint themselves draw their symbols with it.
void drawSymbol(QPainter& painter, const QString& symbol, const QColor& colour, const QRectF& in,
                double pointSize, double turn = 0);

// A small plain button drawn as one symbol: muted while enabled, faint at 0.6 while disabled, on
// a hover tint that a disabled button never shows. Its tooltip is also its accessible name.
class IconButton : public QWidget {
    Q_OBJECT

public:
    IconButton(QString symbol, QString help, int side, double pointSize, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    // Whether the hover tint shows (the sidebar's buttons) or only the symbol (rows' buttons).
    void setHoverTint(bool tint) { m_hoverTint = tint; }
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {m_side, m_side}; }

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
