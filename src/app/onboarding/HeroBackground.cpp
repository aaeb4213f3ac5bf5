#include "HeroBackground.h"

#include "Motion.h"

#include <QEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace tollin {

namespace {

// One pixel of the small picture stands for this many of the window's on each side.
constexpr int kScale = 8;
constexpr int kFrameMilliseconds = 16;
// How fast the glow falls off from its centre, in its own extent.
constexpr double kFalloff = 2.4;
constexpr double kCoreFalloff = 7.0;

struct Colour {
    double red, green, blue;
};
constexpr Colour kGroundTop{4, 10, 28};
constexpr Colour kGroundBottom{6, 22, 62};
constexpr Colour kGlow{0, 71, 171};
constexpr Colour kCore{110, 165, 255};

int channel(double value)
{
    // Never negative: the ground and the light only add.
    return std::min(int(value + 0.5), 255);
}

double mix(double from, double to, double amount)
{
    return from + (to - from) * amount;
}

HeroGlow mix(const HeroGlow& from, const HeroGlow& to, double amount)
{
    return {mix(from.x, to.x, amount), mix(from.y, to.y, amount),
            mix(from.width, to.width, amount), mix(from.height, to.height, amount),
            mix(from.strength, to.strength, amount)};
}

QSize smallSize(QSize size)
{
    return {std::max(1, (size.width() + kScale - 1) / kScale),
            std::max(1, (size.height() + kScale - 1) / kScale)};
}

QRgb mixPixels(QRgb from, QRgb to, uint32_t toWeight, int shift)
{
    // Red with blue, and green alone, are each mixed in one multiplication.
    const uint32_t fromWeight = (1u << shift) - toWeight;
    const uint32_t redBlue =
        (((from & 0xff00ff) * fromWeight + (to & 0xff00ff) * toWeight) >> shift) & 0xff00ff;
    const uint32_t green =
        (((from & 0xff00) * fromWeight + (to & 0xff00) * toWeight) >> shift) & 0xff00;
    return 0xff000000u | redBlue | green;
}

// Where `at` (in output pixels) falls between two small pixels: the first and a weight out of
// 2^shift for the next, with each output pixel's centre on the small picture.
std::pair<int, uint32_t> place(int at, int count, int shift)
{
    const double along = (at + 0.5) / kScale - 0.5;
    if (along <= 0)
        return {0, 0};
    const int first = std::min(int(along), count - 1);
    const uint32_t most = (1u << shift) - 1;
    return {first, std::min(most, uint32_t((along - first) * (1u << shift) + 0.5))};
}

// One output row: `upper` and `lower` mixed with `weight` out of 256 for `lower`. Nearly every
// pixel of a frame passes here, so four at a time where the processor has SSE2: each channel in
// 16 bits, where 255 × 256 still fits.
void mixRows(const QRgb* upper, const QRgb* lower, uint32_t weight, QRgb* line, int width)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i toLower = _mm_set1_epi16(short(weight));
    const __m128i toUpper = _mm_set1_epi16(short(256 - weight));
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    for (; x + 4 <= width; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + x));
        auto half = [&](__m128i from, __m128i to) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(from, toUpper),
                                                _mm_mullo_epi16(to, toLower)),
                                  8);
        };
        const __m128i low = half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x),
                         _mm_or_si128(_mm_packus_epi16(low, high), opaque));
    }
#endif
    for (; x < width; ++x)
        line[x] = mixPixels(upper[x], lower[x], weight, 8);
}

// One small row widened to `width`. Output pixel 8k + 4 + j (j from 0 to 7) has its centre
// (2j + 1)/16 of the way from small pixel k to k + 1, so the weights repeat every 8 pixels and
// need no table; left of the first centre and right of the last the edge pixel stands.
void widenRow(const QRgb* from, int smallWidth, QRgb* to, int width)
{
    static_assert(kScale == 8);
    int x = 0;
    for (; x < std::min(kScale / 2, width); ++x)
        to[x] = from[0];
    for (int k = 0; k + 1 < smallWidth && x + kScale <= width; ++k, x += kScale) {
        const QRgb left = from[k];
        const QRgb right = from[k + 1];
        for (int j = 0; j < kScale; ++j)
            to[x + j] = mixPixels(left, right, uint32_t(2 * j + 1), 4);
    }
    // The ragged end: what remains between the last two centres, then the edge.
    if (const int k = (x - kScale / 2) / kScale; k + 1 < smallWidth)
        for (int j = 0; x < width && j < kScale; ++j, ++x)
            to[x] = mixPixels(from[k], from[k + 1], uint32_t(2 * j + 1), 4);
    for (; x < width; ++x)
        to[x] = from[smallWidth - 1];
}

// The first half of scaling `small` up by kScale to `width`, bilinearly: each small row widened
// once. The painter's general smooth scaling costs about 2 ns a pixel, too much for a whole
// window each frame; here every output row is then one mix of two widened rows with one weight.
void widen(const QImage& small, int width, std::vector<QRgb>& wide)
{
    // Kept from frame to frame: a fresh buffer each time costs page faults.
    wide.resize(static_cast<size_t>(width) * static_cast<size_t>(small.height()));
    for (int y = 0; y < small.height(); ++y)
        widenRow(reinterpret_cast<const QRgb*>(small.constScanLine(y)), small.width(),
                 wide.data() + size_t(y) * size_t(width), width);
}

// The second half: the part `area` of the frame (in frame pixels) mixed from the widened rows
// into `out`, where the frame's origin stands at `origin`.
void mixArea(const std::vector<QRgb>& wide, int width, int smallHeight, const QRect& area,
             QImage& out, QPoint origin)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto [top, weight] = place(y, smallHeight, 8);
        const QRgb* upper = wide.data() + size_t(top) * size_t(width) + area.left();
        const QRgb* lower = wide.data() +
                            size_t(std::min(top + 1, smallHeight - 1)) * size_t(width) +
                            area.left();
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(origin.y() + y)) + origin.x() +
                     area.left();
        mixRows(upper, lower, weight, line, area.width());
    }
}

// Where a frame of `size` at the painter's origin can be written straight into the image the
// painter draws on, sparing a copy of the whole window each frame: the image and the frame's
// place in it, and the part of the frame the painter may change (the paint's clip). None where
// the painter would change the pixels on their way (scaled, turned, faded, blended otherwise)
// or draws on anything but a 32-bit image.
struct DirectTarget {
    QImage* image;
    QPoint origin;
    QRegion area; // in frame pixels
};

std::optional<DirectTarget> directTarget(QPainter& painter, QSize size)
{
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return std::nullopt;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    switch (image->format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        return std::nullopt;
    }
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || image->devicePixelRatio() != 1 ||
        painter.opacity() != 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    const QPoint origin(int(std::lround(transform.dx())), int(std::lround(transform.dy())));
    if (origin.x() != transform.dx() || origin.y() != transform.dy())
        return std::nullopt;
    QRegion area(QRect(origin, size) & image->rect());
    if (const QRegion system = engine->systemClip(); !system.isEmpty())
        area &= system;
    if (painter.hasClipping())
        area &= transform.map(painter.clipRegion());
    return DirectTarget{image, origin, area.translated(-origin)};
}

} // namespace

HeroGlow driftedGlow(const HeroGlow& glow, double t)
{
    const double breath = std::sin(0.23 * t);
    return {glow.x + 0.016 * std::sin(0.41 * t) + 0.006 * std::sin(0.97 * t),
            glow.y + 0.018 * std::sin(0.29 * t + 1.3), glow.width * (1 + 0.03 * breath),
            glow.height * (1 + 0.03 * breath), glow.strength * (1 + 0.04 * std::sin(0.53 * t))};
}

QImage heroImage(QSize size, const HeroGlow& glow)
{
    QImage image(size, QImage::Format_RGB32);
    if (size.isEmpty())
        return image;
    // The glow is an elliptical Gaussian, so its light is a column factor times a row factor:
    // the exponentials are taken once per column and once per row, not once per pixel.
    const double width = std::max(glow.width, 1e-3);
    const double height = std::max(glow.height, 1e-3);
    auto factors = [](int count, double centre, double extent, double falloff) {
        std::vector<double> result(static_cast<size_t>(count));
        for (int index = 0; index < count; ++index) {
            const double distance = ((index + 0.5) / count - centre) / extent;
            result[size_t(index)] = std::exp(-falloff * distance * distance);
        }
        return result;
    };
    const std::vector<double> columns = factors(size.width(), glow.x, width, kFalloff);
    const std::vector<double> rows = factors(size.height(), glow.y, height, kFalloff);
    const std::vector<double> coreColumns = factors(size.width(), glow.x, width, kCoreFalloff);
    const std::vector<double> coreRows = factors(size.height(), glow.y, height, kCoreFalloff);
    const double strength = std::max(glow.strength, 0.0);
    for (int y = 0; y < size.height(); ++y) {
        const double down = (y + 0.5) / size.height();
        const Colour ground{mix(kGroundTop.red, kGroundBottom.red, down),
                            mix(kGroundTop.green, kGroundBottom.green, down),
                            mix(kGroundTop.blue, kGroundBottom.blue, down)};
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double row = rows[size_t(y)] * strength;
        const double coreRow = coreRows[size_t(y)] * strength * 0.5;
        for (int x = 0; x < size.width(); ++x) {
            const double light = row * columns[size_t(x)];
            const double core = coreRow * coreColumns[size_t(x)];
            line[x] = qRgb(channel(ground.red + kGlow.red * light + kCore.red * core),
                           channel(ground.green + kGlow.green * light + kCore.green * core),
                           channel(ground.blue + kGlow.blue * light + kCore.blue * core));
        }
    }
    return image;
}

HeroBackground::HeroBackground(HeroGlow glow, QWidget* parent)
    : QWidget(parent), m_glow(glow), m_target(glow)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kFrameMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_time = m_clock.elapsed() / 1000.0;
        update();
    });
    connect(&Motion::shared(), &Motion::changed, this, [this] {
        updateTimer();
        update();
    });
}

HeroBackground::~HeroBackground() = default;

void HeroBackground::setGlow(const HeroGlow& glow, double seconds)
{
    if (glow == m_target && (!m_animation || m_animation->state() != QAbstractAnimation::Running))
        return;
    m_target = glow;
    if (m_animation)
        m_animation->stop();
    if (seconds <= 0 || Motion::shared().frozen()) {
        m_glow = glow;
        update();
        return;
    }
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        // A critically damped spring settles like a long ease-out.
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    disconnect(m_animation, &QVariantAnimation::valueChanged, this, nullptr);
    const HeroGlow from = m_glow;
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this, from](const QVariant& value) {
                m_glow = mix(from, m_target, value.toDouble());
                update();
            });
    m_animation->setDuration(int(seconds * 1000));
    m_animation->start();
}

double HeroBackground::motionTime() const
{
    return m_time;
}

void HeroBackground::drawFrame(QPainter& painter, QSize size, double seconds)
{
    if (size.isEmpty())
        return;
    const HeroGlow drifted = driftedGlow(m_glow, seconds);
    const QSize small = smallSize(size);
    if (m_image.size() != small || !(drifted == m_imageGlow)) {
        m_image = heroImage(small, drifted);
        m_imageGlow = drifted;
        m_wideWidth = 0;
    }
    // The widened rows stand for the frame: a repaint of the same moment (a card's hover)
    // mixes only its own part again, from rows that fit in the processor's cache.
    if (m_wideWidth != size.width()) {
        widen(m_image, size.width(), m_wideRows);
        m_wideWidth = size.width();
        m_frameGlow.reset();
    }
    if (const std::optional<DirectTarget> target = directTarget(painter, size)) {
        for (const QRect& rect : target->area)
            mixArea(m_wideRows, size.width(), small.height(), rect, *target->image,
                    target->origin);
        return;
    }
    // Elsewhere (a screen of more pixels than points, a scaled painter, a picture), through a
    // frame of our own.
    if (m_frame.size() != size || m_frameGlow != drifted) {
        if (m_frame.size() != size)
            m_frame = QImage(size, QImage::Format_RGB32);
        mixArea(m_wideRows, size.width(), small.height(), m_frame.rect(), m_frame, QPoint());
        m_frameGlow = drifted;
    }
    painter.drawImage(QPoint(0, 0), m_frame);
}

void HeroBackground::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(painter, size(), m_time);
    ++m_frames;
}

void HeroBackground::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The motion's clock starts when the background first shows and keeps running through
    // pauses, so that after one the glow is where the present time puts it.
    if (!m_clock.isValid())
        m_clock.start();
    updateTimer();
}

void HeroBackground::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

bool HeroBackground::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        updateTimer();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void HeroBackground::updateTimer()
{
    const bool allowed = Motion::shared().allowed();
    if (!allowed)
        m_time = 0;
    const bool run = allowed && isVisible() && window()->isActiveWindow();
    if (run && !m_timer.isActive()) {
        m_time = m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0;
        m_timer.start();
    } else if (!run) {
        m_timer.stop();
    }
}

} // namespace tollin
