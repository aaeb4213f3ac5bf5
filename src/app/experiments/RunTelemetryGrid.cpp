#include "RunTelemetryGrid.h"

#include "ImageOpacity.h"
#include "Palette.h"
#include "Typography.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace tollin {

namespace {

constexpr double keySwatchGap = 5;
constexpr double keyItemGap = 16;
constexpr double notKeptGap = 8;

QFont labelFont()
{
    QFont font = monospacedFont(10);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return font;
}

// What the grid says of a layout made from the run's keys, and of the keys it had no room for.
QString defaultLayoutHint(std::size_t keysWithoutPanel)
{
    const QString layOut = QStringLiteral("A telemetry.toml beside the code lays them out.");
    if (keysWithoutPanel == 0)
        return QStringLiteral("A panel per key, in the order they first arrived. ") + layOut;
    return QStringLiteral("A panel for each of the first %1 keys, in the order they first "
                          "arrived; %2 more %3 none. ")
               .arg(TelemetryLayout::maximumPanels)
               .arg(QLocale().toString(qulonglong(keysWithoutPanel)),
                    keysWithoutPanel == 1 ? QStringLiteral("key has")
                                          : QStringLiteral("keys have")) +
           layOut;
}

} // namespace

PictureScrollBar::PictureScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{}

void PictureScrollBar::mousePressEvent(QMouseEvent* event)
{
    m_pressed = true;
    QScrollBar::mousePressEvent(event);
}

void PictureScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    QScrollBar::mouseReleaseEvent(event);
    m_pressed = event->buttons() != Qt::NoButton;
}

void PictureScrollBar::paintEvent(QPaintEvent* event)
{
    const QImage* kept = picture();
    if (!kept) {
        QScrollBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawDevicePixels(painter, *kept, m_pictureOpaque);
}

void PictureScrollBar::preparePicture()
{
    if (isVisible())
        picture();
}

const QImage* PictureScrollBar::picture()
{
    // Under the pointer, pressed or fading in and out, the bar shows a part lit, sunk or half
    // seen, which only its own painting knows of; away from the pointer it shows none of that.
    if (m_pressed || underMouse() ||
        style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this))
        return nullptr;
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    const qreal ratio = devicePixelRatioF();
    const Key key{size(),
                  ratio,
                  style(),
                  option.palette.cacheKey(),
                  int(option.state),
                  option.minimum,
                  option.maximum,
                  option.sliderPosition,
                  option.sliderValue,
                  option.pageStep,
                  option.singleStep,
                  option.upsideDown};
    if (key != m_key || m_picture.isNull()) {
        m_key = key;
        m_picture = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        m_picture.setDevicePixelRatio(ratio);
        paintPicture(option, ratio);
        // A style that leaves no pixel of the bar see-through (Fusion's does not) gets its
        // picture copied rather than blended, at a fraction of the cost.
        m_pictureOpaque = isOpaque(m_picture);
    }
    return &m_picture;
}

void PictureScrollBar::paintPicture(const QStyleOptionSlider& option, qreal ratio)
{
    // The raster engine hands a fill of 96 spans or more (the bar's fills take at most two a
    // row) to its thread pool in pieces; for a bar's thin gradients the hand-offs cost many
    // times the filling (~10 ms for a 1900-point bar, at ratio 1 or 2). Painted band by band
    // into a picture of a band's height (moved by whole device rows, so every pixel comes out
    // as in one paint of the whole bar), each fill stays on this thread. A clip would not do:
    // the style sets clips of its own. Each band costs the style's whole painting, outlines
    // the bar's length included, so the bands are as tall as stays under the hand-off.
    constexpr int bandRows = 47;
    const int rows = m_picture.height();
    QImage band(m_picture.width(), std::min(bandRows, rows), m_picture.format());
    band.setDevicePixelRatio(ratio);
    const qsizetype line = m_picture.bytesPerLine();
    const auto paintBand = [&](int top) {
        band.fill(Qt::transparent);
        QPainter painter(&band);
        painter.translate(0, -top / ratio);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    };
    const auto keep = [&](int top) {
        const int count = std::min(bandRows, rows - top);
        for (int row = 0; row < count; ++row)
            std::memcpy(m_picture.scanLine(top + row), band.constScanLine(row), std::size_t(line));
    };
    // Along a vertical bar, between its ends and the edges of its buttons and handle, the style
    // paints every row of a stretch alike: the groove, or the handle's middle. Such a stretch
    // is painted as bands at its start, middle and end only, and the rest copied from its
    // first row, when every row of the three is that row; a style that paints it otherwise
    // gets it painted band by band.
    std::vector<bool> plain(std::size_t(rows), orientation() == Qt::Vertical);
    const int margin = int(std::ceil(4 * ratio));
    const auto edgeAt = [&](int row) {
        for (int r = std::max(0, row - margin); r < std::min(rows, row + margin); ++r)
            plain[std::size_t(r)] = false;
    };
    edgeAt(0);
    edgeAt(rows);
    for (const QStyle::SubControl control :
         {QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSlider,
          QStyle::SC_ScrollBarFirst, QStyle::SC_ScrollBarLast}) {
        const QRect rect = style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
        if (rect.isEmpty())
            continue;
        edgeAt(int(std::floor(rect.top() * ratio)));
        edgeAt(int(std::ceil((rect.bottom() + 1) * ratio)));
    }
    std::vector<uchar> like(static_cast<std::size_t>(line));
    const auto rowsAlike = [&] {
        for (int row = 0; row < band.height(); ++row) {
            if (std::memcmp(band.constScanLine(row), like.data(), like.size()) != 0)
                return false;
        }
        return true;
    };
    for (int row = 0; row < rows;) {
        if (!plain[std::size_t(row)]) {
            ++row;
            continue;
        }
        int end = row;
        while (end < rows && plain[std::size_t(end)])
            ++end;
        // Too short to gain by it: painted band by band with the rest.
        bool alike = end - row >= 3 * bandRows;
        if (alike) {
            paintBand(row);
            std::memcpy(like.data(), band.constScanLine(0), like.size());
            for (const int top : {row, (row + end - bandRows) / 2, end - bandRows}) {
                if (top != row)
                    paintBand(top);
                if (!(alike = rowsAlike()))
                    break;
            }
        }
        for (int r = row; r < end; ++r) {
            if (alike)
                std::memcpy(m_picture.scanLine(r), like.data(), like.size());
            else
                plain[std::size_t(r)] = false;
        }
        row = end;
    }
    // The rest band by band, each from the first row not yet in the picture.
    for (int top = 0; top < rows;) {
        if (plain[std::size_t(top)]) {
            ++top;
            continue;
        }
        paintBand(top);
        keep(top);
        top += bandRows;
    }
}

ComparisonKey::ComparisonKey(int own, int number, QWidget* parent)
    : QWidget(parent), m_own(QStringLiteral("#%1").arg(own)),
      m_number(QStringLiteral("#%1").arg(number))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ComparisonKey::sizeHint() const
{
    const QFontMetricsF metrics(monospacedFont(11));
    const double width = 2 * (14 + keySwatchGap) + keyItemGap + metrics.horizontalAdvance(m_own) +
                         metrics.horizontalAdvance(m_number);
    return QSize(int(std::ceil(width)), int(std::ceil(std::max(metrics.height(), 6.0))));
}

void ComparisonKey::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = monospacedFont(11);
    const QFontMetricsF metrics(font);
    const double middle = height() / 2.0;
    const double baseline = middle + (metrics.ascent() - metrics.descent()) / 2;
    const int appearance = int(currentAppearance());
    const bool shape = m_shapedAppearance != appearance || m_shapedHeight != height();
    if (shape) {
        m_shaped.clear();
        m_shapedAppearance = appearance;
        m_shapedHeight = height();
    }
    double x = 0;
    const std::pair<Stroke, QString> items[] = {{Stroke{Palette::thisRun(), {}}, m_own},
                                                {Stroke{Palette::otherRun(), {}}, m_number}};
    std::size_t shaped = 0;
    for (const auto& [stroke, text] : items) {
        Swatch::paint(painter, QRectF(x, middle - 3, 14, 6), stroke);
        x += 14 + keySwatchGap;
        if (shape)
            m_shaped.push_back(ShapedText::on(QPointF(x, baseline), font, Palette::muted(), text));
        m_shaped[shaped++].paint(painter);
        x += metrics.horizontalAdvance(text) + keyItemGap;
    }
}

NotKept::NotKept(const std::map<Telemetry::Drop, std::int64_t>& dropped, QWidget* parent)
    : QWidget(parent)
{
    QStringList parts;
    for (const auto& [drop, name] : ChoiceCases<Telemetry::Drop>::all) {
        const auto found = dropped.find(drop);
        if (found == dropped.end() || found->second <= 0)
            continue;
        // Counts are for people and take the locale's grouping; the phrase is fixed.
        parts.push_back(QLocale().toString(qlonglong(found->second)) + QLatin1Char(' ') +
                        QString::fromUtf8(Telemetry::phrase(drop, found->second)));
    }
    m_text = parts.join(QStringLiteral(" \u00b7 "));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setVisible(!m_text.isEmpty());
}

QSize NotKept::sizeHint() const
{
    if (m_text.isEmpty())
        return QSize(0, 0);
    const QFontMetricsF label(labelFont());
    const QFontMetricsF text(systemFont(12));
    return QSize(int(std::ceil(label.horizontalAdvance(QStringLiteral("NOT KEPT")) + notKeptGap +
                               text.horizontalAdvance(m_text))),
                 int(std::ceil(std::max(label.height(), text.height()))));
}

QSize NotKept::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void NotKept::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont labelFont_ = labelFont();
    const QFont textFont = systemFont(12);
    const QFontMetricsF label(labelFont_);
    const QFontMetricsF text(textFont);
    const double baseline = std::max(label.ascent(), text.ascent());
    const QString title = QStringLiteral("NOT KEPT");
    painter.setFont(labelFont_);
    painter.setPen(Palette::faint());
    painter.drawText(QPointF(0, baseline), title);
    const double x = label.horizontalAdvance(title) + notKeptGap;
    painter.setFont(textFont);
    painter.setPen(Palette::muted());
    painter.drawText(QPointF(x, baseline), text.elidedText(m_text, Qt::ElideRight, width() - x));
}

OutlinedBox::OutlinedBox(QWidget* content, int padding, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    layout->addWidget(content);
}

void OutlinedBox::paintEvent(QPaintEvent*)
{
    constexpr double radius = 6;
    constexpr int corner = 7; // the arc and the pixel it starts from
    const QColor colour = Palette::line();
    const qreal ratio = devicePixelRatioF();
    const auto outline = [&](QPainter& painter, const QRectF& box) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    };
    QPainter painter(this);
    const int w = width();
    const int h = height();
    if (w < 2 * corner || h < 2 * corner) {
        outline(painter, QRectF(rect()));
        return;
    }
    // Stroking a long antialiased outline walks its whole length; its sides cover whole pixels
    // anyway, so they are filled, and only the corners come from a small stroked picture.
    if (m_corners.isNull() || m_corners.devicePixelRatio() != ratio ||
        m_cornersColour != colour.rgba()) {
        m_corners =
            QImage(QSize(2 * corner, 2 * corner) * ratio, QImage::Format_ARGB32_Premultiplied);
        m_corners.setDevicePixelRatio(ratio);
        m_corners.fill(Qt::transparent);
        m_cornersColour = colour.rgba();
        QPainter small(&m_corners);
        outline(small, QRectF(0, 0, 2 * corner, 2 * corner));
    }
    const double piece = corner * ratio;
    const std::pair<QPointF, QPointF> corners[] = {
        {{0.0, 0.0}, {0.0, 0.0}},
        {{w - corner * 1.0, 0.0}, {piece, 0.0}},
        {{0.0, h - corner * 1.0}, {0.0, piece}},
        {{w - corner * 1.0, h - corner * 1.0}, {piece, piece}}};
    for (const auto& [at, from] : corners)
        painter.drawImage(QRectF(at, QSizeF(corner, corner)), m_corners,
                          QRectF(from, QSizeF(piece, piece)));
    painter.fillRect(QRectF(corner, 0, w - 2 * corner, 1), colour);
    painter.fillRect(QRectF(corner, h - 1, w - 2 * corner, 1), colour);
    painter.fillRect(QRectF(0, corner, 1, h - 2 * corner), colour);
    painter.fillRect(QRectF(w - 1, corner, 1, h - 2 * corner), colour);
}

RunTelemetryGrid::RunTelemetryGrid(TelemetryCharts charts,
                                   std::optional<TelemetryComparison> comparison, QWidget* parent)
    : QScrollArea(parent), m_charts(std::move(charts)), m_comparison(std::move(comparison))
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBar(new PictureScrollBar(Qt::Vertical));

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    if (m_comparison) {
        m_key = new ComparisonKey(m_comparison->own, m_comparison->number);
        stack->addWidget(m_key, 0, Qt::AlignLeft);
    }
    if (!m_charts.stats.empty()) {
        std::optional<StatStrip::Against> against;
        if (m_comparison)
            against = StatStrip::Against{m_comparison->number, m_comparison->charts.stats};
        m_strip = new StatStrip(m_charts.stats, false, against);
        stack->addWidget(new OutlinedBox(m_strip, 0));
    }

    auto* grid = new QGridLayout;
    grid->setSpacing(16);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const auto rows = panelRows(m_charts.panels);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t column = 0; column < rows[row].size(); ++column) {
            const TelemetryLayout::Panel& panel = m_charts.panels[rows[row][column]];
            std::optional<TelemetryAgainst> against;
            if (m_comparison)
                against =
                    TelemetryAgainst{m_comparison->number, m_comparison->charts.seriesFor(panel)};
            auto* view = new TelemetryPanelView(panel, m_charts.seriesFor(panel), false, &m_hover,
                                                std::move(against));
            view->setLayersWanted([this, view] {
                finishLayerOf(view);
                if (view->layerOutOfDate())
                    makeShownLayers();
            });
            m_panels.push_back(view);
            grid->addWidget(new OutlinedBox(view, 14), int(row), int(column), 1,
                            panel.wide ? 2 : 1);
        }
    }
    stack->addLayout(grid);

    m_notKept = new NotKept(m_charts.dropped);
    stack->addWidget(m_notKept);
    if (!m_charts.configured) {
        m_hint = new PaletteText(defaultLayoutHint(m_charts.keysWithoutPanel), systemFont(12),
                                 &Palette::faint);
        m_hint->setWrapping(true);
        stack->addWidget(m_hint);
    }
    stack->addStretch(1);
    setWidget(content);
    content->installEventFilter(this);
}

RunTelemetryGrid::~RunTelemetryGrid()
{
    finishLayers();
    // The panels read the charts and the hover held here, so they go first.
    delete takeWidget();
}

// Pictures being made for the panels of one frame, each in strips of columns. The strips are
// taken in turn by whichever thread comes first, so one panel's strips are painted side by side;
// the thread that paints a panel's last strip runs what comes after it. A pool thread that starts
// after all are taken finds nothing to do, and holds the batch, not the grid.
struct RunTelemetryGrid::LayerBatch {
    explicit LayerBatch(std::vector<TelemetryPanelView*> views,
                        std::vector<TelemetryPanelView::LayerStrips> work)
        : panels(std::move(views)), left(work.size()), claimed([&] {
              std::size_t count = 0;
              for (const auto& strips : work)
                  count += strips.strips.size();
              return count;
          }()),
          made(work.size(), false)
    {
        for (std::size_t p = 0; p < work.size(); ++p) {
            firstJob.push_back(jobs.size());
            left[p].store(int(work[p].strips.size()));
            for (auto& strip : work[p].strips) {
                jobs.push_back(std::move(strip));
                owner.push_back(p);
            }
            after.push_back(std::move(work[p].after));
        }
        firstJob.push_back(jobs.size());
    }

    std::vector<TelemetryPanelView*> panels;
    std::vector<std::function<void()>> after; // by panel
    std::vector<std::atomic<int>> left;       // strips not yet painted, by panel
    std::vector<std::size_t> firstJob;        // by panel, and one past the last
    std::vector<std::function<void()>> jobs;  // the strips, panel by panel
    std::vector<std::size_t> owner;           // by job
    std::vector<std::atomic<bool>> claimed;   // by job
    std::mutex mutex;
    std::condition_variable madeOne;
    std::vector<bool> made; // by panel, under the mutex
    std::size_t madeCount = 0;

    // Paints strip j here unless a thread has taken it already; after a panel's last strip,
    // what comes after it.
    void take(std::size_t j)
    {
        if (claimed[j].exchange(true))
            return;
        jobs[j]();
        const std::size_t p = owner[j];
        // The last strip's thread sees every other strip's pixels.
        if (left[p].fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        if (after[p])
            after[p]();
        const std::lock_guard lock(mutex);
        made[p] = true;
        ++madeCount;
        madeOne.notify_all();
    }

    void work()
    {
        for (std::size_t j = 0; j < jobs.size(); ++j)
            take(j);
    }

    // Panel p's picture made, its strips painted here where no thread has taken them yet.
    void finish(std::size_t p)
    {
        for (std::size_t j = firstJob[p]; j < firstJob[p + 1]; ++j)
            take(j);
        std::unique_lock lock(mutex);
        madeOne.wait(lock, [&] { return bool(made[p]); });
    }

    // True when every picture is made.
    bool allMade()
    {
        const std::lock_guard lock(mutex);
        return madeCount == panels.size();
    }
};

// Watches every event of the application while a batch is being made, and finishes the batch
// before anything but a paint is delivered.
class RunTelemetryGrid::LayerFinisher : public QObject {
public:
    explicit LayerFinisher(RunTelemetryGrid* grid) : m_grid(grid) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            m_grid->finishLayers();
        return false;
    }

private:
    RunTelemetryGrid* m_grid;
};

namespace {

// How many strips each shown panel's picture is made in, for a frame that makes the pictures of
// shownPanels panels on workers threads, of a panel that many device columns wide.
int stripsPerPanel(int shownPanels, int workers, int columns)
{
    if (shownPanels <= 0 || workers <= 0)
        return 1;
    // Two jobs for each thread, so that the threads that finish first find work left, but no
    // strip so narrow that what every strip pays again (its texts, its share of each line's
    // dashes) outweighs its columns.
    constexpr int maxStrips = 4;
    constexpr int minColumns = 128;
    const int wanted = std::clamp((2 * workers + shownPanels - 1) / shownPanels, 1, maxStrips);
    return std::clamp(std::min(wanted, columns / minColumns), 1, maxStrips);
}

} // namespace

void RunTelemetryGrid::startShownLayers()
{
    if (m_batch)
        return;
    std::vector<TelemetryPanelView*> panels;
    // Most frames find every picture up to date: that is asked first, the panel's visible
    // region (a walk up the widget tree) only of a panel whose picture is out of date.
    for (TelemetryPanelView* panel : m_panels) {
        if (!panel->isVisible())
            continue;
        if (!panel->layerOutOfDate() || panel->visibleRegion().isEmpty())
            continue;
        panels.push_back(panel);
    }
    if (panels.empty())
        return;
    QThreadPool* pool = QThreadPool::globalInstance();
    // Meanwhile this thread composes the frame (backgrounds, boxes, the scroll bar, and each
    // picture as soon as it is made), so it keeps a core of its own and the pool takes the rest.
    // A helper more would share a core with it: the kernel then sets one of the two aside for a
    // time slice now and then, a few milliseconds in which a strip or the frame stands still.
    const int helpers = std::max(1, pool->maxThreadCount() - 1);
    std::vector<TelemetryPanelView*> shown;
    std::vector<TelemetryPanelView::LayerStrips> work;
    for (TelemetryPanelView* panel : panels) {
        const int columns = int(panel->width() * panel->devicePixelRatioF());
        // The helpers and this thread.
        auto strips = panel->layerStrips(stripsPerPanel(int(panels.size()), helpers + 1, columns));
        if (strips.strips.empty())
            continue; // nothing to paint in a picture of no pixels
        shown.push_back(panel);
        work.push_back(std::move(strips));
    }
    if (work.empty())
        return;
    auto batch = std::make_shared<LayerBatch>(std::move(shown), std::move(work));
    // Each strip reads its own panel and writes only its columns of the picture. Nothing but
    // painting happens on this thread until the batch is finished (the filter below sees to
    // that), and painting changes no panel, so none is resized, changed or deleted under a job.
    m_batch = batch;
    if (!m_finisher)
        m_finisher = std::make_unique<LayerFinisher>(this);
    qApp->installEventFilter(m_finisher.get());
    const auto started = std::min<std::size_t>(batch->jobs.size(), std::size_t(helpers));
    for (std::size_t i = 0; i < started; ++i)
        pool->start([batch] { batch->work(); });
}

void RunTelemetryGrid::finishLayers()
{
    if (!m_batch)
        return;
    const std::shared_ptr<LayerBatch> batch = std::move(m_batch);
    m_batch.reset();
    qApp->removeEventFilter(m_finisher.get());
    for (std::size_t p = 0; p < batch->panels.size(); ++p)
        batch->finish(p);
}

void RunTelemetryGrid::finishLayerOf(TelemetryPanelView* panel)
{
    if (!m_batch)
        return;
    const auto found = std::find(m_batch->panels.begin(), m_batch->panels.end(), panel);
    if (found == m_batch->panels.end()) {
        finishLayers();
        return;
    }
    // The other panels' pictures may go on being made while this one is painted: painting
    // touches no other panel.
    m_batch->finish(std::size_t(found - m_batch->panels.begin()));
    if (m_batch->allMade())
        finishLayers();
}

void RunTelemetryGrid::makeShownLayers()
{
    startShownLayers();
    finishLayers();
}

void RunTelemetryGrid::frameStarts()
{
    startShownLayers();
    // Painted after the panels, the scroll bar's picture would wait for theirs; made now, it is
    // made while they are.
    if (auto* bar = qobject_cast<PictureScrollBar*>(verticalScrollBar()); bar && m_batch)
        bar->preparePicture();
}

bool RunTelemetryGrid::event(QEvent* event)
{
    // The grid itself is painted before anything in it: the earliest the pictures can start.
    if (event->type() == QEvent::Paint)
        frameStarts();
    return QScrollArea::event(event);
}

bool RunTelemetryGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The content's background is painted before any panel, and often without the grid.
    if (event->type() == QEvent::Paint && watched == widget())
        frameStarts();
    return QScrollArea::eventFilter(watched, event);
}

std::vector<std::vector<std::size_t>>
RunTelemetryGrid::panelRows(const std::vector<TelemetryLayout::Panel>& panels)
{
    std::vector<std::vector<std::size_t>> rows;
    std::vector<std::size_t> current;
    for (std::size_t i = 0; i < panels.size(); ++i) {
        if (panels[i].wide) {
            if (!current.empty())
                rows.push_back(std::move(current));
            current.clear();
            rows.push_back({i});
            continue;
        }
        current.push_back(i);
        if (current.size() == 2) {
            rows.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        rows.push_back(std::move(current));
    return rows;
}

} // namespace tollin
