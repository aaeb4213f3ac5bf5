#pragma once

#include "AssetCatalogue.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <cstdlib>

// What the row views' tests need to check the colours they draw, whatever the process's light or
// dark says.
namespace tollin::drawn {

inline int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// The pixel farthest from the paper: where a mark is fully covered, the colour it was drawn in.
inline QColor farthestFrom(const QImage& image, const QColor& paper)
{
    QColor farthest = paper;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixelColor(x, y), paper) > distance(farthest, paper))
                farthest = image.pixelColor(x, y);
    return farthest;
}

// A parent like the table's viewport: filled with the paper, with a palette of its own and Base
// as the background role (which makes a label's default text role Text).
inline void makeViewport(QWidget& parent, const QColor& paper, QSize size)
{
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, paper);
    palette.setColor(QPalette::Base, paper);
    parent.setPalette(palette);
    parent.setBackgroundRole(QPalette::Base);
    parent.setAutoFillBackground(true);
    parent.resize(size);
}

// Puts the process in the given appearance while it lives, as the application's light and dark
// does through the application palette.
class ProcessAppearance {
public:
    explicit ProcessAppearance(Appearance appearance) : m_saved(QApplication::palette())
    {
        QPalette palette = m_saved;
        palette.setColor(QPalette::Window,
                         AssetCatalogue::application().resolvedColor("Paper", appearance));
        QApplication::setPalette(palette);
    }
    ~ProcessAppearance() { QApplication::setPalette(m_saved); }
    ProcessAppearance(const ProcessAppearance&) = delete;
    ProcessAppearance& operator=(const ProcessAppearance&) = delete;

private:
    QPalette m_saved;
};

inline Appearance other(Appearance appearance)
{
    return appearance == Appearance::light ? Appearance::dark : Appearance::light;
}

} // namespace tollin::drawn
