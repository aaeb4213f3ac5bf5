/*
 * Draws one measure of a run's resource usage as a filled line over a sliding window of 120
 * seconds, under a caption with the newest value. The setters just store what they are given and
 * ask for a repaint; scale, grid, line and peak are worked out afresh in each paint from the
 * stored samples. Meters supplies the labels, values and scale, and one shared mapping turns a
 * time and a value into a point, so grid, line and peak mark agree.
 */
#include "UsageChart.h"

#include "Palette.h"
#include "Time.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tollin {

namespace {

constexpr double span = 120; // seconds shown
constexpr double headroom = 1.15;
constexpr double captionGap = 8;
const QString dash = QString(QChar(0x2014));

// Round grid values near three steps of the scale: 1, 2 or 5 times a power of ten.
std::vector<double> gridValues(double top)
{
    // The logarithm below needs a positive number, so an empty scale gets no grid.
    if (top <= 0)
        return {};
    // For a top of 115 the rough step is 38.3 and the power 10; 10 and 20 fall short, 50 is taken,
    // and the lines lie at 50 and 100.
    const double rough = top / 3;
    const double power = std::pow(10, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    std::vector<double> values;
    for (double v = step; v < top; v += step)
        values.push_back(v);
    return values;
}

} // namespace

UsageChart::UsageChart(Measure measure, QWidget* parent) : QWidget(parent), m_measure(measure)
{
    setToolTip(Meters::help(measure));
}

void UsageChart::setUsage(std::vector<ExperimentTree::Usage> usage)
{
    m_usage = std::move(usage);
    update();
}

void UsageChart::setNow(std::optional<double> now)
{
    m_now = now;
    update();
}

QString UsageChart::valueText() const
{
    return m_usage.empty() ? dash : text(m_measure, m_usage.back());
}

QString UsageChart::text(Measure measure, const ExperimentTree::Usage& sample)
{
    switch (measure) {
    case Measure::cpu: return Meters::percentText(sample.cores);
    case Measure::memory:
        if (sample.memory == 0)
            return QStringLiteral("Zero KB");
        return QLocale::system().formattedDataSize(qint64(sample.memory), 1,
                                                   QLocale::DataSizeTraditionalFormat);
    case Measure::gpu: return sample.gpu ? Meters::percentText(*sample.gpu) : dash;
    }
    return dash;
}

std::optional<std::size_t> UsageChart::peak(Measure measure,
                                            const std::vector<ExperimentTree::Usage>& usage)
{
    if (usage.size() < 2)
        return std::nullopt;
    std::size_t best = 0;
    // Strictly greater, so the earliest of equal peaks keeps the mark. If no sample has a reading,
    // best stays 0 and the check after the loop gives none.
    for (std::size_t i = 1; i < usage.size(); ++i)
        if (Meters::value(measure, usage[i]).value_or(0) >
            Meters::value(measure, usage[best]).value_or(0))
            best = i;
    if (!Meters::value(measure, usage[best]))
        return std::nullopt;
    return best;
}

QSize UsageChart::sizeHint() const
{
    return {240, 118};
}

void UsageChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();

    // The caption row: the measure's name at the left, the newest value at the right, on one
    // baseline.
    QFont name = monospacedFont(10);
    name.setWeight(QFont::Medium);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    const QFont valueFont = monospacedFont(13);
    const QFontMetricsF valueMetrics(valueFont);
    const double baseline = valueMetrics.ascent();
    painter.setFont(name);
    painter.setPen(Palette::faint());
    painter.drawText(QPointF(0, baseline), Meters::label(m_measure));
    painter.setFont(valueFont);
    painter.setPen(Palette::ink());
    const QString shown = valueText();
    painter.drawText(QPointF(box.width() - valueMetrics.horizontalAdvance(shown), baseline),
                     shown);

    const double top = valueMetrics.height() + captionGap;
    const QRectF plot(0, top, box.width(), std::max(0.0, box.height() - top));
    // Read once per paint, so that all points are placed against the same end.
    const double end = m_now.value_or(now());
    // A value equal to the ceiling is drawn at 1/1.15, about 87 percent, of the plot's height.
    const double scale = headroom * Meters::ceiling(m_measure, m_usage);
    // A sample at the window's end lies on the right edge, one 60 seconds older in the middle; y
    // grows downwards, so values are taken off the bottom.
    auto point = [&](double at, double v) {
        return QPointF(plot.left() + (at - (end - span)) / span * plot.width(),
                       plot.bottom() - v / scale * plot.height());
    };
    for (double v : gridValues(scale)) {
        // The half pixel puts a line one pixel wide on a single pixel row; antialiasing would
        // otherwise spread it over two.
        const double y = std::round(point(end, v).y()) + 0.5;
        painter.setPen(QPen(Palette::line(), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    painter.save();
    // Samples older than the window get points left of the plot, which the clip cuts off. It is
    // lifted again before the peak's mark and label.
    painter.setClipRect(plot);
    // A sample without a value breaks the line and the area there.
    std::vector<std::vector<QPointF>> pieces(1);
    for (const auto& sample : m_usage) {
        // A new piece is opened only after one that holds points, so a run of missing readings
        // leaves one empty piece at most.
        if (auto v = Meters::value(m_measure, sample))
            pieces.back().push_back(point(sample.at, *v));
        else if (!pieces.back().empty())
            pieces.emplace_back();
    }
    QColor wash = Palette::ink();
    wash.setAlphaF(0.06f);
    for (const auto& piece : pieces) {
        if (piece.empty())
            continue;
        // The area runs down to the baseline at both ends but the line doesn't, so the stroke
        // follows the samples alone.
        QPainterPath area(QPointF(piece.front().x(), plot.bottom()));
        QPainterPath line(piece.front());
        for (const QPointF& p : piece) {
            area.lineTo(p);
            line.lineTo(p);
        }
        area.lineTo(piece.back().x(), plot.bottom());
        area.closeSubpath();
        painter.fillPath(area, wash);
        painter.strokePath(line, QPen(Palette::muted(), 1.25, Qt::SolidLine, Qt::FlatCap,
                                      Qt::MiterJoin));
    }
    painter.restore();

    if (auto mark = peakMark()) {
        const auto& sample = m_usage[*mark];
        // The value is there: peak gives no index for a sample without one.
        const QPointF at = point(sample.at, *Meters::value(m_measure, sample));
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::ink());
        painter.drawEllipse(at, 2, 2);
        const QFont note = monospacedFont(10);
        const QFontMetricsF metrics(note);
        const QString words = text(m_measure, sample);
        painter.setFont(note);
        painter.setPen(Palette::muted());
        // Centred on the peak but kept inside the widget. The inner max keeps the upper bound from
        // falling below 0, which std::clamp requires.
        const double x = std::clamp(at.x() - metrics.horizontalAdvance(words) / 2, 0.0,
                                    std::max(0.0, box.width() - metrics.horizontalAdvance(words)));
        painter.drawText(QPointF(x, std::max(metrics.ascent(), at.y() - 4 - metrics.descent())),
                         words);
    }
}

} // namespace tollin
