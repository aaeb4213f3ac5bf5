/*
 * Paints the card of one run: a heading line, the fading tail of its log and, when usage is shown,
 * a strip of three meters. RunTail::setValues takes new data, lets followClock start or stop the
 * one-second timer and asks for a repaint; a tick only calls update(), and paintEvent works out
 * the elapsed time afresh. The section heights are added up separately in sizeHint, event and
 * paintEvent, so a change to the stacking in one has to be made in the others.
 */
#include "RunCard.h"

#include "ButtonStyles.h"
#include "Elision.h"
#include "Meters.h"
#include "Motion.h"
#include "NodeRows.h"
#include "Palette.h"
#include "Sparkline.h"
#include "Symbols.h"
#include "Time.h"
#include "Typography.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tollin {

namespace {

// Used both to reserve room in headingRoom and to draw the glyph, so the two stay in step.
constexpr double glyphSize = 10;

// shownCaption measures with this font and UsageStrip::paint draws with it; a different font in
// either would make captions elide at the wrong width.
QFont captionFont()
{
    QFont font = monospacedFont(9);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
}

// Draws text from x, vertically centred in rect; returns where the next item may start.
double drawRun(QPainter& painter, double x, const QRectF& rect, const QString& text,
               const QColor& colour)
{
    const double width = QFontMetricsF(painter.font()).horizontalAdvance(text);
    painter.setPen(colour);
    // The box is a point wider than the measured text to leave slack for rounding; the returned
    // position leaves that point out, so spacing is unaffected.
    painter.drawText(QRectF(x, rect.top(), width + 1, rect.height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    return x + width;
}

} // namespace

void paintCardShape(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palette::line(), 1));
    painter.setBrush(Palette::surface());
    // The half-point inset keeps the whole 1-point outline inside rect, where the widget's edge
    // would otherwise clip half of it.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.restore();
}

double RunHeading::headingRoom(const QRectF& rect, double x, bool expandable)
{
    // The glyph keeps at least 4 points of its own.
    return rect.right() - (expandable ? glyphSize + 4 : 0) - x;
}

// Both texts are measured with the given metrics, which must be those of the font they are drawn
// in. With a status of 100, a clock of 40 and a room of 120, the status is elided to at most 72
// and the clock still fits whole.
std::pair<QString, QString> RunHeading::fittedHeading(const QString& status, const QString& elapsed,
                                                      const QFontMetricsF& metrics, double room)
{
    // The status words give way first, then the clock; each is elided, never cut.
    const double clock = metrics.horizontalAdvance(elapsed);
    if (metrics.horizontalAdvance(status) + 8 + clock <= room)
        return {status, elapsed};
    const QString shortStatus =
        metrics.elidedText(status, Qt::ElideRight, std::max(0.0, room - 8 - clock));
    // Measured again from the shortened status, since eliding usually ends below the width allowed
    // and the clock may use what is left over.
    const double left = room - metrics.horizontalAdvance(shortStatus) - 8;
    return {shortStatus, metrics.elidedText(elapsed, Qt::ElideRight, std::max(0.0, left))};
}

// An ended run has a fixed duration and ignores now; only a run without an end time counts on with
// the clock.
QString RunHeading::elapsedText(const Run& run, double now)
{
    if (run.endedAt)
        return durationText(*run.endedAt - run.createdAt);
    return durationText(now - run.createdAt, true);
}

void RunHeading::paint(QPainter& painter, const QRectF& rect, const Run& run, bool expandable,
                       double now, double pulse)
{
    painter.save();
    // Set before anything is measured: drawRun and the metrics passed to fittedHeading both read
    // the painter's current font.
    painter.setFont(monospacedFont(11));
    double x = rect.left();
    RunDot::paint(painter, QPointF(x, rect.center().y() - RunDot::diameter / 2), &run, pulse);
    x += RunDot::diameter + 8;
    x = drawRun(painter, x, rect, QStringLiteral("#%1").arg(run.number), Palette::muted()) + 8;
    const QString elapsed = elapsedText(run, now);
    // The room is taken from x after the dot and number are drawn, so a longer run number leaves
    // less for the status and clock.
    const auto [status, clock] =
        fittedHeading(runStatusText(run), elapsed, QFontMetricsF(painter.font()),
                      headingRoom(rect, x, expandable));
    x = drawRun(painter, x, rect, status, runStatusColour(run)) + 8;
    drawRun(painter, x, rect, clock, Palette::muted());
    if (expandable) {
        const QPixmap glyph =
            Symbols::pixmap(QStringLiteral("arrow.up.left.and.arrow.down.right"), Palette::faint(),
                            QSizeF(glyphSize, glyphSize), painter.device()->devicePixelRatioF());
        painter.drawPixmap(QPointF(rect.right() - glyphSize, rect.center().y() - glyphSize / 2),
                           glyph);
    }
    painter.restore();
}

std::vector<QRectF> UsageStrip::columns(const QRectF& strip)
{
    // Three equal columns, a 1-point rule before each but the first.
    const double width = (strip.width() - 2) / 3;
    std::vector<QRectF> columns;
    for (int i = 0; i < 3; ++i)
        columns.emplace_back(strip.left() + i * (width + 1), strip.top(), width, strip.height());
    return columns;
}

// Only the caption gives way; the value keeps its full width. In a column of 80 with a value 30
// wide, the caption gets 80 - 16 - 30 - 6 = 28. The 16 is the 8 points of side padding that paint
// takes off each side.
QString UsageStrip::shownCaption(Meter meter, const QString& value, double width)
{
    // The column's padding, then the value at the right and 6 points between the two.
    const double valueWidth = QFontMetricsF(monospacedFont(11)).horizontalAdvance(value);
    const double room = width - 16 - valueWidth - 6;
    return QFontMetricsF(captionFont())
        .elidedText(Meters::label(meter), Qt::ElideRight, std::max(0.0, room));
}

void UsageStrip::paint(QPainter& painter, const QRectF& rect,
                       const std::vector<ExperimentTree::Usage>& usage)
{
    const std::vector<QRectF> boxes = columns(rect);
    const QFont caption = captionFont();
    const QFont value = monospacedFont(11);
    painter.save();
    // The index picks both the meter and its column, so Meters::allCases may not hold more entries
    // than the three that columns returns.
    for (std::size_t i = 0; i < Meters::allCases.size(); ++i) {
        const Meter meter = Meters::allCases[i];
        const QRectF box = boxes[i];
        if (i > 0)
            painter.fillRect(QRectF(box.left() - 1, box.top(), 1, box.height()), Palette::line());
        const QRectF inner = box.adjusted(8, 7, -8, -7);
        const QRectF textLine(inner.left(), inner.top(), inner.width(), 14);
        // The text shows the latest sample, while the sparkline below runs over all of them; with
        // no samples a dash stands in for the value.
        const QString text =
            usage.empty() ? QStringLiteral("\u2014") : Meters::text(meter, usage.back());
        painter.setFont(caption);
        painter.setPen(Palette::faint());
        painter.drawText(textLine, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                         shownCaption(meter, text, box.width()));
        painter.setFont(value);
        painter.setPen(Palette::ink());
        painter.drawText(textLine, Qt::AlignRight | Qt::AlignBottom | Qt::TextSingleLine, text);
        // One entry per sample in the same order, so a sample's position in the line matches its
        // position in usage.
        std::vector<std::optional<double>> values;
        values.reserve(usage.size());
        for (const auto& sample : usage)
            values.push_back(Meters::value(meter, sample));
        Sparkline::paint(painter, QRectF(inner.left(), textLine.bottom() + 4, inner.width(), 18),
                         values, Meters::ceiling(meter, usage));
    }
    painter.restore();
}

QString logClockText(double at)
{
    static const QString format = QStringLiteral("HH:mm:ss");
    // The argument counts seconds from 2001 and is moved to the Unix epoch before scaling to
    // milliseconds. Rounding down keeps a time just short of the next second, such as 0.9996, in
    // its own second. The result is in local time.
    return QDateTime::fromMSecsSinceEpoch(
               static_cast<qint64>(std::floor(unixFromSince2001(at) * 1000)))
        .toString(format);
}

// The values are set last because setValues already uses the timer. The widget is not visible yet,
// so the timer does not start here but in showEvent.
RunTail::RunTail(Run run, std::vector<RunLog::Line> log, std::vector<ExperimentTree::Usage> usage,
                 std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_action(std::move(action)), m_now([] { return tollin::now(); })
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_press = PressStyle::apply(this);
    m_tick.setInterval(1000);
    // A tick only repaints: no elapsed time is stored, so a missed or late tick cannot make the
    // clock drift.
    connect(&m_tick, &QTimer::timeout, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    setValues(std::move(run), std::move(log), std::move(usage));
}

void RunTail::setValues(Run run, std::vector<RunLog::Line> log,
                        std::vector<ExperimentTree::Usage> usage)
{
    // Compares the new values with the ones still held, so it has to run before the members are
    // overwritten below.
    const bool resized =
        (run.status == Run::Status::running) != showsUsage() || m_log.size() != log.size();
    m_run = std::move(run);
    m_log = std::move(log);
    m_usage = std::move(usage);
    setToolTip(QStringLiteral("Open run %1").arg(m_run.number));
    setAccessibleName(toolTip());
    // Needs the new m_run in place, since whether the run has ended decides if the timer goes on.
    followClock();
    if (resized)
        updateGeometry();
    update();
}

// Returns the newest lines, oldest of them first. A log shorter than shownLogLines comes back
// whole, and an empty one gives an empty list.
std::vector<RunLog::Line> RunTail::shownLines() const
{
    const std::size_t shown = std::min(shownLogLines, m_log.size());
    return {m_log.end() - static_cast<std::ptrdiff_t>(shown), m_log.end()};
}

double RunTail::logSectionHeight() const
{
    // The 16 is the padding of 8 above and 8 below that paintEvent takes off again before placing
    // the lines.
    return logHeight + 16;
}

QSize RunTail::sizeHint() const
{
    double height = headingHeight + 1 + logSectionHeight();
    if (showsUsage())
        height += 1 + UsageStrip::height;
    // Rounded up, so that a fractional height never cuts off the bottom of the last section.
    return QSize(240, static_cast<int>(std::ceil(height)));
}

// The timer runs only while the elapsed time can change and be seen. Starting a running timer
// restarts its second, which does no harm after setValues because that repaints anyway.
void RunTail::followClock()
{
    if (!m_run.endedAt && isVisible() && !Motion::shared().frozen())
        m_tick.start();
    else
        m_tick.stop();
}

void RunTail::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    followClock();
}

void RunTail::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    m_tick.stop();
}

bool RunTail::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && showsUsage()) {
        const auto* help = static_cast<QHelpEvent*>(event);
        // The strip's top as paintEvent reaches it: heading, rule, log section, rule.
        const double top = headingHeight + 1 + logSectionHeight() + 1;
        const QRectF strip(0, top, width(), UsageStrip::height);
        const auto columns = UsageStrip::columns(strip);
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(), Meters::help(Meters::allCases[i]), this);
                // Stops here so that the base class does not show the card's own tool tip instead;
                // a pointer outside the columns falls through to it.
                return true;
            }
    }
    return QAbstractButton::event(event);
}

void RunTail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF card = rect();
    paintCardShape(painter, card);

    RunHeading::paint(painter, QRectF(10, 0, card.width() - 20, headingHeight), m_run, true,
                      m_now());
    double y = headingHeight;
    painter.fillRect(QRectF(0, y, card.width(), 1), Palette::line());
    y += 1;

    // The log, bottom-aligned, fading in from the top edge over three tenths of the section.
    const QRectF section(0, y, card.width(), logSectionHeight());
    // The log gets a transparent layer of its own because the fade below scales the alpha of
    // whatever is already there; done on the card directly, it would fade the card's surface too.
    // The size is in device pixels, and the ratio set next lets the drawing go on in logical
    // points.
    QImage layer((section.size() * devicePixelRatioF()).toSize(),
                 QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(Qt::transparent);
    {
        // Lives only inside this block, so that it has finished with the layer before the layer is
        // drawn onto the card.
        QPainter log(&layer);
        const QFont mono = monospacedFont(11);
        log.setFont(mono);
        const QFontMetricsF metrics(mono);
        const std::vector<RunLog::Line> lines = shownLines();
        const QRectF inner = QRectF(QPointF(0, 0), section.size()).adjusted(10, 8, -10, -8);
        if (lines.empty()) {
            log.setPen(Palette::faint());
            log.drawText(QRectF(inner.left(), inner.bottom() - 15, inner.width(), 15),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Nothing yet."));
        }
        // Counts up from the bottom so the newest line always sits on the last row: three lines
        // start 45 points above it.
        double lineTop = inner.bottom() - 15.0 * static_cast<double>(lines.size());
        for (const RunLog::Line& line : lines) {
            double x = inner.left();
            const QRectF row(x, lineTop, inner.width(), 15);
            // A line without a time starts at the left edge and has the full width for its text.
            if (line.at) {
                const QString time = logClockText(*line.at);
                log.setPen(Palette::faint());
                log.drawText(row, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, time);
                x += metrics.horizontalAdvance(time) + 8;
            }
            // A line of megabytes (an array or a record printed whole) is drawn cut short:
            // only what the row can show is shaped, at every tick of the clock.
            const double room = inner.right() - x;
            const QString text = metrics.elidedText(
                elisionPart(QString::fromStdString(line.text), room, Qt::ElideRight),
                Qt::ElideRight, room);
            log.setPen(Palette::ink());
            log.drawText(QRectF(x, lineTop, inner.right() - x, 15),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            lineTop += 15;
        }
        // Keeps the drawn pixels but multiplies them by the mask's alpha; the mask's black never
        // shows. In a section 100 points high, text at 15 is at half strength and from 30 down it
        // is solid.
        log.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient mask(0, 0, 0, section.height());
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(0.3, Qt::black);
        log.fillRect(QRectF(QPointF(0, 0), section.size()), mask);
    }
    painter.drawImage(section.topLeft(), layer);
    y += section.height();

    if (showsUsage()) {
        painter.fillRect(QRectF(0, y, card.width(), 1), Palette::line());
        y += 1;
        UsageStrip::paint(painter, QRectF(0, y, card.width(), UsageStrip::height), m_usage);
    }
}

} // namespace tollin
