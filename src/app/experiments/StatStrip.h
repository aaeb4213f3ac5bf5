#pragma once

#include "AssetCatalogue.h"
#include "TelemetryCharts.h"

#include <QGlyphRun>
#include <QPainter>
#include <QWidget>

#include <optional>
#include <vector>

namespace tollin {

// A line of text shaped once and drawn again as it is: its glyphs placed on a baseline, in a
// colour.
struct ShapedText {
    QPointF at;
    QColor colour;
    QList<QGlyphRun> runs;

    // The glyphs that drawing the text at that baseline would place.
    static ShapedText on(QPointF baseline, const QFont& font, const QColor& colour,
                         const QString& text);
    void paint(QPainter& painter) const;
};

// A run's single numbers in a row of equal cells: each stat's title, its value with "min" or
// "max" after it, and, while another run is compared, that run's value of the stat at the same
// position.
class StatStrip : public QWidget {
    Q_OBJECT

public:
    struct Against {
        int number = 0;
        std::vector<TelemetryCharts::Stat> stats;
    };

    StatStrip(std::vector<TelemetryCharts::Stat> stats, bool compact,
              std::optional<Against> against, QWidget* parent = nullptr);

    // The texts of cell i as drawn: the value (or "not yet"), the reduce word, the compared line.
    struct CellTexts {
        QString title;
        QString value;
        QColor valueColour;
        QString reduce;
        QString against; // empty: no line
        QColor againstColour;
    };
    CellTexts cellTexts(std::size_t index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hasAgainstLine() const;
    void layOut();

    std::vector<TelemetryCharts::Stat> m_stats;
    bool m_compact;
    std::optional<Against> m_against;

    // The texts shaped once for a size and appearance, so that painting them again lays out
    // nothing, and the rules between the cells.
    std::vector<ShapedText> m_shaped;
    std::vector<QRectF> m_rules;
    QSize m_shapedSize;
    int m_shapedAppearance = -1;
};

// A line of text in one of the palette's colours, read when it is drawn so that it follows the
// appearance.
class PaletteText : public QWidget {
    Q_OBJECT

public:
    using Colour = QColor (*)(Appearance);
    PaletteText(QString text, QFont font, Colour colour, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    // Long texts break between words to the widget's width.
    void setWrapping(bool wrapping);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_wrapping; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QFont m_font;
    Colour m_colour;
    bool m_wrapping = false;
};

} // namespace tollin
