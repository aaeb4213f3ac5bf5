#pragma once

#include <QImage>
#include <QProxyStyle>

class QScrollBar;
class QStyleOptionSlider;

namespace tollin {

// Fusion's scroll bar with its groove drawn from a picture kept between paints, made again only
// when the bar's size, state or colours change; the handle and the arrows are drawn on it as
// Fusion draws them. A page whose length changes at every keystroke repaints its bar each time,
// and Fusion's own drawing of the tall groove cost more than the rest of such a frame, most of it
// handing its fills to other threads and waiting for them; the handle is drawn a band of lines
// at a time for the same reason.
class KeptScrollBarStyle : public QProxyStyle {
public:
    // Gives the scroll bar a style of its own that lives as long as it does.
    static void apply(QScrollBar* bar);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;

private:
    KeptScrollBarStyle();

    // The groove's picture, drawn again when what it was drawn for (the key) changes.
    const QImage& picture(const QStyleOptionSlider& option, QStyle::SubControls parts,
                          qreal pixelRatio, const QWidget* widget) const;

    // The handle and the arrows, drawn by Fusion in bands of a few lines each.
    void drawInBands(const QStyleOptionSlider& option, QPainter* painter,
                     const QWidget* widget) const;

    mutable QImage m_groove;
    mutable QString m_key;
};

} // namespace tollin
