/*
 * Draws a row of equal cells from text that is shaped once and replayed, and single labels that
 * are laid out at each paint. In the strip, cellTexts decides words and colours for both sizeHint,
 * which measures them, and layOut, which places them; paintEvent calls layOut again only when the
 * size or appearance has changed. The measures in lookOf serve both passes, so a change to the
 * vertical steps in one has to be made in the other too.
 */
#include "StatStrip.h"

#include "Palette.h"
#include "PanelValues.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

struct StripLook {
    double horizontal;
    double vertical;
    double lineGap;
    QFont title;
    QFont value;
    QFont reduce;
    QFont against;
};

StripLook lookOf(bool compact)
{
    QFont title = monospacedFont(compact ? 9 : 10);
    title.setWeight(QFont::Medium);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return {compact ? 8.0 : 14.0,
            compact ? 7.0 : 10.0,
            compact ? 3.0 : 6.0,
            title,
            monospacedFont(compact ? 11 : 13),
            monospacedFont(10),
            monospacedFont(11)};
}

constexpr double reduceGap = 6;

QString valueText(const std::optional<double>& value)
{
    return value ? QString::fromStdString(telemetryValueText(*value)) : QStringLiteral("not yet");
}

} // namespace

// Shapes the text as a single unwrapped line. Glyph runs are positioned from the layout's top
// left, while callers give a baseline, so the line's ascent is taken off: a baseline at 20 with an
// ascent of 12 puts the layout at 8. Without a valid line the result has no runs and paints
// nothing.
ShapedText ShapedText::on(QPointF baseline, const QFont& font, const QColor& colour,
                          const QString& text)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return {baseline, colour, {}};
    return {baseline - QPointF(0, line.ascent()), colour, layout.glyphRuns()};
}

void ShapedText::paint(QPainter& painter) const
{
    painter.setPen(colour);
    for (const QGlyphRun& run : runs)
        painter.drawGlyphRun(at, run);
}

StatStrip::StatStrip(std::vector<TelemetryCharts::Stat> stats, bool compact,
                     std::optional<Against> against, QWidget* parent)
    : QWidget(parent), m_stats(std::move(stats)), m_compact(compact), m_against(std::move(against))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The index must be below the number of stats, as at() throws beyond it.
StatStrip::CellTexts StatStrip::cellTexts(std::size_t index) const
{
    const TelemetryCharts::Stat& stat = m_stats.at(index);
    CellTexts texts;
    texts.title = QString::fromStdString(stat.title).toUpper();
    texts.value = valueText(stat.value);
    // A missing value is faint whether or not a run is compared; a present one takes this run's
    // colour only during a comparison, to tell it from the line below.
    texts.valueColour = !stat.value ? Palette::faint()
                        : m_against ? Palette::thisRun()
                                    : Palette::ink();
    if (stat.reduce == TelemetryLayout::Reduce::min)
        texts.reduce = QStringLiteral("min");
    else if (stat.reduce == TelemetryLayout::Reduce::max)
        texts.reduce = QStringLiteral("max");
    // Stats are paired by position, not title, and a cell past the end of the compared list gets
    // no second line.
    if (m_against && index < m_against->stats.size()) {
        const auto& theirs = m_against->stats[index].value;
        texts.against = QStringLiteral("#%1 %2").arg(m_against->number).arg(valueText(theirs));
        texts.againstColour = theirs ? Palette::otherRun() : Palette::faint();
    }
    return texts;
}

// Decides for the strip as a whole, so a single compared stat makes room for the line under all
// cells.
bool StatStrip::hasAgainstLine() const
{
    return m_against && !m_against->stats.empty() && !m_stats.empty();
}

// Sums the width each cell needs in full. In the compact look a cell with 50 of content takes 50 +
// 2 * 8 = 66, and each later cell adds 1 for the rule before it.
QSize StatStrip::sizeHint() const
{
    const StripLook look = lookOf(m_compact);
    const QFontMetricsF title(look.title), value(look.value), reduce(look.reduce),
        against(look.against);
    double width = 0;
    for (std::size_t i = 0; i < m_stats.size(); ++i) {
        const CellTexts texts = cellTexts(i);
        double content = std::max(
            title.horizontalAdvance(texts.title),
            value.horizontalAdvance(texts.value) +
                (texts.reduce.isEmpty() ? 0 : reduceGap + reduce.horizontalAdvance(texts.reduce)));
        if (!texts.against.isEmpty())
            content = std::max(content, against.horizontalAdvance(texts.against));
        width += content + 2 * look.horizontal + (i > 0 ? 1 : 0);
    }
    double height = 2 * look.vertical + title.height() + look.lineGap + value.height();
    if (hasAgainstLine())
        height += look.lineGap + against.height();
    return QSize(int(std::ceil(width)), int(std::ceil(height)));
}

// The width may shrink to nothing because layOut elides the texts, but the height is kept in full.
QSize StatStrip::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

// Rebuilds the shaped texts and rules for the current width. It divides by the number of stats, so
// there must be at least one; paintEvent returns early when there are none.
void StatStrip::layOut()
{
    m_shaped.clear();
    m_rules.clear();
    const auto text = [this](QPointF baseline, const QFont& font, const QColor& colour,
                             const QString& string) {
        m_shaped.push_back(ShapedText::on(baseline, font, colour, string));
    };
    const StripLook look = lookOf(m_compact);
    const QFontMetricsF title(look.title), value(look.value), reduce(look.reduce),
        against(look.against);
    const double count = double(m_stats.size());
    const double rules = count - 1;
    // The rules come off the width before it is shared: 302 wide with three stats leaves 300, so
    // cells are 100 wide and start at 0, 101 and 202, with rules at 100 and 201.
    const double cellWidth = (width() - rules) / count;
    double left = 0;
    for (std::size_t i = 0; i < m_stats.size(); ++i) {
        if (i > 0) {
            m_rules.push_back(QRectF(std::round(left), 0, 1, height()));
            left += 1;
        }
        const CellTexts texts = cellTexts(i);
        const double x = left + look.horizontal;
        const double room = std::max(0.0, cellWidth - 2 * look.horizontal);
        double y = look.vertical + title.ascent();
        text(QPointF(x, y), look.title, Palette::faint(),
             title.elidedText(texts.title, Qt::ElideRight, room));

        // The value and its reduce word share one baseline.
        y += title.descent() + look.lineGap + value.ascent();
        const QString shown = value.elidedText(texts.value, Qt::ElideRight, room);
        text(QPointF(x, y), look.value, texts.valueColour, shown);
        if (!texts.reduce.isEmpty()) {
            // Placed after the elided value, not the full one, so the word follows what is really
            // drawn.
            text(QPointF(x + value.horizontalAdvance(shown) + reduceGap, y), look.reduce,
                 Palette::faint(), texts.reduce);
        }
        if (!texts.against.isEmpty()) {
            y += value.descent() + look.lineGap + against.ascent();
            text(QPointF(x, y), look.against, texts.againstColour,
                 against.elidedText(texts.against, Qt::ElideRight, room));
        }
        left += cellWidth;
    }
}

void StatStrip::paintEvent(QPaintEvent*)
{
    if (m_stats.empty())
        return;
    const int appearance = int(currentAppearance());
    // The colours are stored with the shaped texts, so a change of appearance needs a new layout
    // even at the same size.
    if (m_shapedSize != size() || m_shapedAppearance != appearance) {
        layOut();
        m_shapedSize = size();
        m_shapedAppearance = appearance;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (const QRectF& rule : m_rules)
        painter.fillRect(rule, Palette::line());
    for (const ShapedText& shaped : m_shaped)
        shaped.paint(painter);
}

PaletteText::PaletteText(QString text, QFont font, Colour colour, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_font(std::move(font)), m_colour(colour)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PaletteText::setWrapping(bool wrapping)
{
    m_wrapping = wrapping;
    QSizePolicy policy = sizePolicy();
    // A fixed height is the one line of the size hint: a layout would cut a wrapped text there.
    policy.setVerticalPolicy(wrapping ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrapping);
    setSizePolicy(policy);
    updateGeometry();
}

QSize PaletteText::sizeHint() const
{
    const QFontMetricsF metrics(m_font);
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))),
                 int(std::ceil(metrics.height())));
}

// An unwrapped label asks for its whole line as minimum; a wrapped one can be narrowed freely, its
// height then coming from heightForWidth.
QSize PaletteText::minimumSizeHint() const
{
    if (!m_wrapping)
        return sizeHint();
    return QSize(0, int(std::ceil(QFontMetricsF(m_font).height())));
}

// The height of 1e6 leaves the text room to grow downwards. The flags must stay those paintEvent
// draws with, or the measured height would not fit the drawn lines.
int PaletteText::heightForWidth(int width) const
{
    const QRectF bounds = QFontMetricsF(m_font).boundingRect(
        QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
    return int(std::ceil(bounds.height()));
}

void PaletteText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    painter.setPen(m_colour(currentAppearance()));
    if (m_wrapping) {
        painter.drawText(QRectF(rect()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
        return;
    }
    const QFontMetricsF metrics(m_font);
    // The baseline sits one ascent down, which puts the top of the line at the widget's top edge.
    painter.drawText(QPointF(0, metrics.ascent()),
                     metrics.elidedText(m_text, Qt::ElideRight, width()));
}

} // namespace tollin
