#include "TelemetryPanelView.h"

#include "../ui/Grabs.h"
#include "Palette.h"
#include "TelemetryFixtures.h"
#include "Typography.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <latch>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace tollin {
namespace {

using namespace test;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

void moveTo(QWidget* widget, QPointF position)
{
    QMouseEvent event(QEvent::MouseMove, position, widget->mapToGlobal(position), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// The horizontal position of an x value on a panel's plot.
double positionOf(const TelemetryPanelView& view, double x)
{
    const QRectF plot = view.plotRect();
    const auto range = xDomain(view.values().xs);
    return plot.left() + (x - range.lower) / (range.upper - range.lower) * (plot.width() - 24);
}

TEST(TelemetryPanelView, DevicePixelsDrawAsTheImageWould)
{
    // Copied one to one where the origin falls on a device pixel, drawn as an image elsewhere:
    // either way the same pixels as drawing the image, opaque or not, at any offset and ratio.
    struct Case {
        qreal ratio;
        QPointF offset;
    };
    const Case cases[] = {{1, {0, 0}},  {1, {13, 7}},  {1, {2.5, 1}},  {2, {0, 0}},
                          {2, {13, 7}}, {2, {2.5, 1}}, {1.5, {13, 7}}, {1.5, {2, 2}}};
    for (const Case& c : cases) {
        for (const bool opaque : {true, false}) {
            SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " at " << c.offset.x() << ","
                                            << c.offset.y() << (opaque ? " opaque" : ""));
            QImage picture(QSize(30, 20) * c.ratio, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    const int alpha = opaque ? 255 : (x * 37 + y * 11) % 256;
                    picture.setPixel(
                        x, y,
                        qPremultiply(qRgba(x * 7 % 256, y * 13 % 256, (x + y) * 5 % 256, alpha)));
                }
            }
            picture.setDevicePixelRatio(c.ratio);
            const auto painted = [&](bool devicePixels) {
                QImage target(QSize(60, 40) * c.ratio, QImage::Format_ARGB32_Premultiplied);
                target.setDevicePixelRatio(c.ratio);
                target.fill(QColor(40, 90, 200));
                QPainter painter(&target);
                painter.translate(c.offset);
                if (devicePixels)
                    drawDevicePixels(painter, picture, opaque);
                else
                    painter.drawImage(QPointF(0, 0), picture);
                painter.end();
                return target;
            };
            EXPECT_EQ(painted(true), painted(false));
        }
    }
}

TEST(TelemetryPanelView, StrokeTable)
{
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        const QColor ink = Palette::ink(a), faint = Palette::faint(a), muted = Palette::muted(a);
        QColor thisHalf = Palette::thisRun(a), otherHalf = Palette::otherRun(a);
        thisHalf.setAlphaF(0.5);
        otherHalf.setAlphaF(0.5);
        const QVector<qreal> dash43 = {4, 3}, dash22 = {2, 2};
        struct Row {
            Stroke alone, mine, theirs;
        };
        const std::vector<Row> table = {
            {{ink, {}}, {Palette::thisRun(a), {}}, {Palette::otherRun(a), {}}},
            {{faint, {}}, {thisHalf, {}}, {otherHalf, {}}},
            {{ink, dash43}, {Palette::thisRun(a), dash43}, {Palette::otherRun(a), dash43}},
            {{muted, dash22}, {thisHalf, dash22}, {otherHalf, dash22}},
            {{ink, {}}, {Palette::thisRun(a), {}}, {Palette::otherRun(a), {}}},
        };
        for (std::size_t k = 0; k < table.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(Stroke::of(k, false, false, a), table[k].alone);
            EXPECT_EQ(Stroke::of(k, false, true, a), table[k].mine);
            EXPECT_EQ(Stroke::of(k, true, true, a), table[k].theirs);
        }
    }
}

// A line measured once measures and elides as the font metrics do with the same text, asked in
// any order: in each font of a panel (the tracked caption's included), for texts with dashes,
// spaces at either end, one character or none, at widths on either side of the text's own and
// between 64ths of a pixel.
TEST(TelemetryPanelView, TextLinesMeasureAndElideAsTheFontDoes)
{
    QFont caption = monospacedFont(10);
    caption.setWeight(QFont::Medium);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    const QFont fonts[] = {systemFont(13, QFont::Medium), systemFont(11, QFont::Medium), caption,
                           monospacedFont(11), monospacedFont(10)};
    const QString texts[] = {QStringLiteral("Loss of the training run"),
                             QStringLiteral("STEP 12,400"),
                             QStringLiteral("val.accuracy"),
                             QStringLiteral("#3 0.3812"),
                             QStringLiteral("\u2014"),
                             QStringLiteral("no points yet"),
                             QStringLiteral(" spaced  "),
                             QStringLiteral("W"),
                             QString()};
    for (const QFont& font : fonts) {
        const QFontMetricsF metrics(font);
        // Elided first, measured first: what is kept of a line serves whatever is asked next.
        for (const bool measureFirst : {false, true}) {
            TextLines lines(font);
            for (const QString& text : texts) {
                SCOPED_TRACE(testing::Message() << font.family().toStdString() << " "
                                                << font.pointSizeF() << " '" << text.toStdString()
                                                << "'" << (measureFirst ? ", measured first" : ""));
                const double advance = metrics.horizontalAdvance(text);
                if (measureFirst) {
                    EXPECT_EQ(lines.advance(text), advance);
                }
                for (const double width :
                     {0.0, advance - 1, advance - 1.0 / 64, advance - 1.0 / 128, advance,
                      advance + 1.0 / 128, advance + 1.0 / 64, advance + 1, 40.0}) {
                    const QString elided = lines.elided(text, width);
                    EXPECT_EQ(elided, metrics.elidedText(text, Qt::ElideRight, width))
                        << "at " << width;
                    EXPECT_EQ(lines.advance(elided), metrics.horizontalAdvance(elided));
                }
                EXPECT_EQ(lines.advance(text), advance);
            }
        }
    }
}

// A panel of loss and accuracy whose compared run has accuracy only, at other steps.
struct Compared {
    Series loss = seriesOf("loss", {0, 10, 20}, {0.5, 0.4, 0.41});
    Series accuracy = seriesOf("accuracy", {0, 10, 20}, {0.7, 0.8, 0.88});
    Series theirAccuracy = seriesOf("accuracy", {4, 14, 24}, {0.3, 0.35, 0.38});
    Panel panel = panelOf("Quality", {"loss", "accuracy", "missing"});
    TelemetryHoverState hover;
    TelemetryPanelView view{
        panel, {&loss, &accuracy}, false, &hover, TelemetryAgainst{3, {&theirAccuracy}}};
};

TEST(TelemetryPanelView, LegendTable)
{
    Compared c;
    struct Row {
        std::size_t key;
        QString value, against;
        QColor valueColour, againstColour;
    };
    const auto check = [&](const std::vector<Row>& table) {
        for (const Row& row : table) {
            SCOPED_TRACE(row.key);
            const auto texts = c.view.legendTexts(row.key);
            EXPECT_EQ(texts.value, row.value);
            EXPECT_EQ(texts.against, row.against);
            EXPECT_EQ(texts.valueColour, row.valueColour);
            EXPECT_EQ(texts.againstColour, row.againstColour);
        }
    };
    const QColor mine = Palette::thisRun(), theirs = Palette::otherRun(), faint = Palette::faint();
    // At rest: the last values.
    check({{0, "0.41", "#3 none", mine, faint},
           {1, "0.88", "#3 0.38", mine, theirs},
           {2, "no points yet", "#3 none", faint, faint}});
    EXPECT_EQ(c.view.caption(), "AGAINST STEP");

    // Hovering 14, where only the compared run wrote: its accuracy pairs with ours at 10, and
    // our loss, which has no pairing partner there, reads as absent.
    c.hover.set(TelemetryHover{"step", 14});
    check({{0, "\u2014", "#3 none", mine, faint},
           {1, "0.8", "#3 0.35", mine, theirs},
           {2, "no points yet", "#3 none", faint, faint}});
    EXPECT_EQ(c.view.caption(), "STEP 14");

    // Without a comparison the values are in ink and no compared text is drawn.
    TelemetryPanelView alone(c.panel, {&c.loss}, false, &c.hover, std::nullopt);
    EXPECT_EQ(alone.legendTexts(0).valueColour, Palette::ink());
    EXPECT_TRUE(alone.legendTexts(0).against.isEmpty());
    EXPECT_EQ(alone.accessibleDescription(), "loss 0.41; accuracy no points; missing no points");
}

TEST(TelemetryPanelView, KeysGiveWayTable)
{
    struct Case {
        const char* name;
        std::vector<double> widths;
        double over;
        std::vector<double> shrunk;
    };
    const Case cases[] = {
        {"nothing over", {30, 60}, 0, {30, 60}},
        {"room to spare", {30, 60}, -12, {30, 60}},
        {"an even share each", {30, 60}, 20, {20, 50}},
        {"a short key leaves its rest to the long one", {26, 59}, 79, {0, 6}},
        {"two short keys, one long", {5, 8, 40}, 33, {0, 0, 20}},
        {"more over than the keys hold", {10, 20}, 100, {0, 0}},
        {"no keys", {}, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> shrunk = shrunkKeyWidths(c.widths, c.over);
        ASSERT_EQ(shrunk.size(), c.shrunk.size());
        for (std::size_t i = 0; i < shrunk.size(); ++i)
            EXPECT_NEAR(shrunk[i], c.shrunk[i], 1e-9) << i;
    }
}

TEST(TelemetryPanelView, NarrowComparedLegendKeepsItsValuesInside)
{
    // A short key beside a long one in a panel that compares. Narrowed, the keys give way until
    // the values fit; narrower still, what runs past the edge is elided, so that the compared
    // run's last value is never shown cut short as if it were another number.
    Series loss = seriesOf("loss", {0, 10, 20}, {2.5, 2.31, 2.2393});
    Series eval = seriesOf("eval.loss", {0, 10, 20}, {2.6, 2.4, 2.3191});
    Series theirLoss = seriesOf("loss", {0, 10, 20}, {2.4, 2.2, 2.1166});
    Series theirEval = seriesOf("eval.loss", {0, 10, 20}, {2.5, 2.3, 2.1782});
    TelemetryHoverState hover;
    TelemetryPanelView view(panelOf("Loss", {"loss", "eval.loss"}), {&loss, &eval}, false, &hover,
                            TelemetryAgainst{3, {&theirLoss, &theirEval}});
    const auto line = [&](int width) {
        view.resize(width, view.sizeHint().height());
        return view.legendLine();
    };

    const auto wide = line(2000);
    ASSERT_EQ(wide.entries.size(), 2u);
    for (std::size_t k = 0; k < wide.entries.size(); ++k) {
        EXPECT_EQ(wide.entries[k].shown.key, view.legendTexts(k).key);
        EXPECT_EQ(wide.entries[k].shown.against, view.legendTexts(k).against);
    }
    const double natural = wide.width;
    // With no room for any key, the values alone.
    double keyless = 0;
    for (const auto& entry : line(1).entries)
        EXPECT_EQ(entry.keyWidth, 0);
    {
        const auto spare = line(int(natural));
        keyless = natural;
        for (const auto& entry : spare.entries)
            keyless -= entry.keyWidth;
    }
    ASSERT_LT(keyless, natural);

    for (int width = int(std::ceil(keyless)); width <= int(natural) + 10; width += 3) {
        SCOPED_TRACE(width);
        const auto shown = line(width);
        EXPECT_LE(shown.width, width + 1e-9);
        for (std::size_t k = 0; k < shown.entries.size(); ++k) {
            EXPECT_EQ(shown.entries[k].shown.value, view.legendTexts(k).value);
            EXPECT_EQ(shown.entries[k].shown.against, view.legendTexts(k).against);
        }
    }
    EXPECT_DOUBLE_EQ(line(int(natural) + 10).width, natural);

    // Too narrow for the values: the last one is elided inside the edge, not cut at it.
    const int narrow = int(keyless) - 12;
    const auto cut = line(narrow);
    EXPECT_LE(cut.width, narrow + 1e-9);
    EXPECT_TRUE(cut.entries.back().shown.against.endsWith(QChar(0x2026)))
        << cut.entries.back().shown.against.toStdString();
}

// Two panels against step and one against the order written, sharing one hover.
struct ThreePanels {
    Series steps = seriesOf("loss", {0, 100, 200, 300}, {4, 3, 2, 1});
    Series shortSteps = seriesOf("acc", {0, 100}, {0.1, 0.2});
    Series order = seriesOf("loss", {1, 2, 3}, {4, 3, 2}, std::nullopt);
    TelemetryHoverState hover;
    QWidget window;
    TelemetryPanelView* first;
    TelemetryPanelView* second;
    TelemetryPanelView* third;

    ThreePanels()
    {
        auto* column = new QVBoxLayout(&window);
        first = new TelemetryPanelView(panelOf("Loss", {"loss"}), {&steps}, false, &hover,
                                       std::nullopt);
        second = new TelemetryPanelView(panelOf("Accuracy", {"acc"}), {&shortSteps}, false, &hover,
                                        std::nullopt);
        third = new TelemetryPanelView(panelOf("Order", {"loss"}, std::nullopt), {&order}, false,
                                       &hover, std::nullopt);
        for (auto* panel : {first, second, third})
            column->addWidget(panel);
        window.resize(600, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }
};

TEST(TelemetryPanelView, HoverMovesOnlyThePanelsOfItsAxisWithOneWritePerX)
{
    ThreePanels p;
    int writes = 0;
    QObject::connect(&p.hover, &TelemetryHoverState::changed, [&] { ++writes; });
    PaintCounter secondPaints(p.second), thirdPaints(p.third);
    QCoreApplication::processEvents();
    secondPaints.count = thirdPaints.count = 0;

    // Anywhere within reach of step 100 is one write.
    const double y = p.first->plotRect().center().y();
    for (double x : {95.0, 100.0, 104.0, 110.0, 140.0})
        moveTo(p.first, QPointF(positionOf(*p.first, x), y));
    EXPECT_EQ(writes, 1);
    ASSERT_TRUE(p.hover.value());
    EXPECT_EQ(*p.hover.value(), (TelemetryHover{"step", 100}));
    QCoreApplication::processEvents();
    EXPECT_EQ(p.first->hoveredIndex(), 1u);
    EXPECT_EQ(p.second->hoveredIndex(), 1u);
    EXPECT_EQ(p.third->hoveredIndex(), std::nullopt);
    EXPECT_GE(secondPaints.count, 1);
    EXPECT_EQ(thirdPaints.count, 0);

    // Step 300 lies beyond the second panel's x values: it lets its hover go.
    moveTo(p.first, QPointF(positionOf(*p.first, 290), y));
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(p.first->hoveredIndex(), 3u);
    EXPECT_EQ(p.second->hoveredIndex(), std::nullopt);
    EXPECT_EQ(p.third->caption(), "AGAINST ORDER WRITTEN");

    // The panel against the order written writes a hover the step panels ignore.
    moveTo(p.third, QPointF(positionOf(*p.third, 2), p.third->plotRect().center().y()));
    EXPECT_EQ(*p.hover.value(), (TelemetryHover{std::nullopt, 2}));
    EXPECT_EQ(p.first->hoveredIndex(), std::nullopt);
    EXPECT_EQ(p.third->hoveredIndex(), 1u);
    EXPECT_EQ(p.third->caption(), "POINT 2");

    // Leaving the chart clears the hover everywhere; moving over the legend counts as leaving.
    leave(p.third);
    EXPECT_FALSE(p.hover.value());
    EXPECT_EQ(p.third->hoveredIndex(), std::nullopt);
    moveTo(p.first, QPointF(positionOf(*p.first, 200), y));
    EXPECT_TRUE(p.hover.value());
    moveTo(p.first, QPointF(10, 5));
    EXPECT_FALSE(p.hover.value());
}

TEST(TelemetryPanelView, CompactPanelsNeitherWriteNorShowAHover)
{
    Series loss = seriesOf("loss", {0, 1, 2}, {3, 2, 1});
    TelemetryHoverState hover;
    hover.set(TelemetryHover{"step", 1});
    TelemetryPanelView compact(panelOf("Loss", {"loss"}), {&loss}, true, &hover, std::nullopt);
    compact.resize(300, compact.sizeHint().height());
    EXPECT_EQ(compact.hoveredIndex(), std::nullopt);
    moveTo(&compact, compact.chartRect().center());
    EXPECT_EQ(*hover.value(), (TelemetryHover{"step", 1}));
    EXPECT_EQ(compact.legendTexts(0).value, "1");
    EXPECT_EQ(compact.sizeHint().height(), int(std::ceil(compact.chartRect().bottom())));
    EXPECT_DOUBLE_EQ(compact.chartRect().height(), 44);
}

TEST(TelemetryPanelView, HoverTextsReplaceTheRestingOnesAndLeaveNoTrace)
{
    // The resting texts are part of the chart's picture; a hover writes its own over a copy of
    // it. The caption at rest ("AGAINST STEP") is wider than the hover's ("STEP 14"), so what is
    // left of the resting one would show to the left of the hover's. Each hover after the first
    // is painted where the one before it was taken away: the rule and markers jump from end to
    // end, onto points of either run.
    Compared c;
    c.view.resize(420, c.view.sizeHint().height());
    const QColor paper = Palette::paper();
    // The leftmost inked column of the caption, on the header's rows right of the title.
    const auto captionLeft = [&](const QImage& picture) {
        for (int x = int(c.view.width() * 0.6); x < picture.width(); ++x) {
            for (int y = 0; y < 12; ++y) {
                if (picture.pixelColor(x, y) != paper)
                    return x;
            }
        }
        return picture.width();
    };
    const QImage resting = c.view.grab().toImage();
    ASSERT_LT(captionLeft(resting), resting.width());

    for (const double step : {14.0, 24.0, 0.0, 20.0, 4.0}) {
        SCOPED_TRACE(step);
        c.hover.set(TelemetryHover{"step", step});
        const QImage hovered = c.view.grab().toImage();
        EXPECT_GT(captionLeft(hovered), captionLeft(resting) + 10);
        // The legend's values changed with the hover, and nothing of the resting ones remains:
        // the same hover on a panel that was never at rest looks the same.
        TelemetryHoverState direct;
        direct.set(TelemetryHover{"step", step});
        TelemetryPanelView fresh(c.panel, {&c.loss, &c.accuracy}, false, &direct,
                                 TelemetryAgainst{3, {&c.theirAccuracy}});
        fresh.resize(c.view.size());
        EXPECT_EQ(hovered, fresh.grab().toImage());
        EXPECT_NE(hovered, resting);
    }
    c.hover.set(std::nullopt);
    EXPECT_EQ(c.view.grab().toImage(), resting);
}

// The address space this process has mapped, in kB.
qint64 mappedKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

TEST(TelemetryPanelView, LargePagePicturesLiveAsLongAsTheirLastCopy)
{
    // Under a megabyte a picture is QImage's own; from a megabyte up it lies on a 2 MB boundary.
    // Either way it is laid out as QImage lays out its own, and its pixels hold what is written.
    struct Case {
        QSize size;
        bool large;
    };
    const Case cases[] = {{{3, 2}, false},     {{511, 511}, false},  {{512, 512}, true},
                          {{1000, 700}, true}, {{1777, 1033}, true}, {{3000, 2000}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        const auto format = QImage::Format_ARGB32_Premultiplied;
        QImage picture = largePagePicture(c.size, format);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), c.size);
        EXPECT_EQ(picture.format(), format);
        EXPECT_EQ(picture.bytesPerLine(), QImage(c.size, format).bytesPerLine());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(picture.constBits()) % (2 << 20) == 0, c.large);
        picture.fill(QColor(10, 20, 30));
        picture.setPixelColor(c.size.width() - 1, c.size.height() - 1, QColor(200, 0, 0));

        // A copy shares the pixels until one of the two is written, and keeps them after the
        // original is gone.
        QImage copy = picture;
        EXPECT_EQ(copy.constBits(), picture.constBits());
        picture.fill(Qt::white);
        EXPECT_NE(copy.constBits(), picture.constBits());
        picture = QImage();
        EXPECT_EQ(copy.pixelColor(0, 0), QColor(10, 20, 30));
        EXPECT_EQ(copy.pixelColor(c.size.width() - 1, c.size.height() - 1), QColor(200, 0, 0));
        // Written with no other copy left, it is written where it lies.
        const uchar* before = copy.constBits();
        copy.setPixelColor(0, 0, QColor(1, 2, 3));
        EXPECT_EQ(copy.constBits(), before);
        EXPECT_EQ(copy.pixelColor(0, 0), QColor(1, 2, 3));
    }
    EXPECT_TRUE(largePagePicture(QSize(0, 10), QImage::Format_ARGB32_Premultiplied).isNull());

    // Every mapping goes with the last image over it, ends cut off included, or is kept for the
    // next picture of its size: twenty pictures of 6 MB each, made and dropped, leave the address
    // space as it was but for one picture's memory and the allocator's own noise.
    const qint64 mapped = mappedKb();
    ASSERT_GT(mapped, 0);
    for (int i = 0; i < 20; ++i) {
        QImage picture = largePagePicture(QSize(1200 + i, 900), QImage::Format_RGB32);
        picture.fill(Qt::black);
        const QImage copy = picture;
        picture = QImage();
        EXPECT_EQ(copy.pixel(1199, 899), qRgb(0, 0, 0));
    }
    EXPECT_LT(mappedKb() - mapped, 16 * 1024);
}

// Page faults of the calling thread so far.
long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

TEST(TelemetryPanelView, LargePagePicturesReuseTheMemoryOfPicturesGone)
{
    // A grid made again (another run opened) makes pictures of the sizes it dropped: they are
    // made in the memory already written, and writing them costs no page fault.
    const QSize size(1000, 700);
    const auto format = QImage::Format_ARGB32_Premultiplied;
    {
        QImage gone = largePagePicture(size, format);
        gone.fill(Qt::red);
    }
    QImage again = largePagePicture(size, format);
    const long faults = threadPageFaults();
    again.fill(Qt::blue);
    EXPECT_EQ(threadPageFaults() - faults, 0);
    EXPECT_EQ(again.pixelColor(999, 699), QColor(Qt::blue));

    // What is kept is bounded: pictures of ever new sizes, 8 to 62 MB each, made and dropped,
    // leave no more than a grid's worth of them mapped.
    again = QImage();
    const qint64 mapped = mappedKb();
    ASSERT_GT(mapped, 0);
    for (int i = 1; i <= 28; ++i) {
        QImage picture = largePagePicture(QSize(1024, 1024 + 512 * i), format);
        ASSERT_FALSE(picture.isNull());
        picture.fill(Qt::black);
    }
    EXPECT_LT(mappedKb() - mapped, (96 + 16) * 1024);
}

TEST(TelemetryPanelView, LargePagePicturesMadeAndDroppedOnManyThreadsNeverShareMemory)
{
    // The grid's pictures are made on the main thread and may be dropped on any: kept memory is
    // handed to one picture at a time, whatever the threads do.
    constexpr int threads = 6;
    std::latch start(threads);
    std::vector<std::thread> workers;
    std::atomic<int> overwritten = 0;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            const QRgb own = qRgb(t * 40, 255 - t * 40, t);
            for (int i = 0; i < 40; ++i) {
                QImage picture = largePagePicture(QSize(700 + 100 * (i % 2), 800),
                                                  QImage::Format_ARGB32_Premultiplied);
                picture.fill(own);
                std::this_thread::yield();
                if (picture.pixel(0, 0) != own || picture.pixel(699, 799) != own)
                    ++overwritten;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(overwritten, 0);
}

TEST(TelemetryPanelView, PicturePaintedOverInPlaceMatchesAFreshPanel)
{
    // The chart picture is painted over in the memory it has when only its contents change, and
    // made anew when its size does: after every change the panel shows what a fresh one shows.
    // 1400 points wide the picture is over a megabyte, 420 under.
    Compared c;
    struct Step {
        int width;
        Appearance appearance;
    };
    const Step steps[] = {{1400, Appearance::light}, {1400, Appearance::dark},
                          {420, Appearance::dark},   {1400, Appearance::dark},
                          {1400, Appearance::light}, {420, Appearance::light}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.width << " " << appearanceName(step.appearance));
        AppearanceScope scope(step.appearance);
        c.view.resize(step.width, c.view.sizeHint().height());
        const QImage shown = c.view.grab().toImage();
        TelemetryHoverState hover;
        TelemetryPanelView fresh(c.panel, {&c.loss, &c.accuracy}, false, &hover,
                                 TelemetryAgainst{3, {&c.theirAccuracy}});
        fresh.resize(c.view.size());
        EXPECT_EQ(shown, fresh.grab().toImage());
    }
}

// Painted in strips of columns, all of a panel's strips on threads of their own at once, the
// picture is the one made whole, pixel for pixel: with either appearance, a log scale, a compared
// run's dashes, a compact panel, an empty one, a hover shown, and strip edges through the texts
// and through lines as steep as they come.
TEST(TelemetryPanelView, PictureInStripsIsThePictureMadeWhole)
{
    const std::vector<Series> own = trainingSeries(600, 0);
    const std::vector<Series> theirs = trainingSeries(500, 3, 11);
    // A line from the bottom to the top and back at every point: steep wherever a strip ends.
    Series zigzag = seriesOf("zigzag", {}, {});
    for (int i = 0; i < 400; ++i) {
        zigzag.xs.push_back(i);
        zigzag.ys.push_back(i % 2 == 0 ? 0.0 : 1.0 + i * 1e-3);
    }
    Panel loss = panelOf("Loss of the training run", {"train.loss", "val.loss"});
    loss.rule = 0.6;
    Panel rate = panelOf("Learning rate", {"lr"});
    rate.scale = TelemetryLayout::Scale::log;
    const Panel steep = panelOf("Steep", {"zigzag"});
    const Series elsewhere = seriesOf("other", {1}, {1});
    struct Case {
        const char* name;
        Appearance appearance;
        Panel panel;
        SeriesList series;
        std::optional<TelemetryAgainst> against;
        bool compact;
        std::optional<double> hover;
        int width;
    };
    const Case cases[] = {
        {"compared, light",
         Appearance::light,
         loss,
         {&own[0], &own[1]},
         TelemetryAgainst{3, {&theirs[0], &theirs[1]}},
         false,
         {},
         520},
        {"compared, dark",
         Appearance::dark,
         loss,
         {&own[0], &own[1]},
         TelemetryAgainst{3, {&theirs[0], &theirs[1]}},
         false,
         {},
         520},
        {"log", Appearance::light, rate, {&own[3]}, {}, false, {}, 400},
        {"compact", Appearance::dark, loss, {&own[0], &own[1]}, {}, true, {}, 300},
        {"empty",
         Appearance::light,
         panelOf("Nothing yet", {"a"}),
         {&elsewhere},
         TelemetryAgainst{4, {}},
         false,
         {},
         400},
        {"hovered",
         Appearance::light,
         loss,
         {&own[0], &own[1]},
         TelemetryAgainst{3, {&theirs[0], &theirs[1]}},
         false,
         2000.0,
         520},
        {"steep", Appearance::dark, steep, {&zigzag}, {}, false, {}, 420},
    };
    int textEdges = 0;
    for (const Case& c : cases) {
        AppearanceScope scope(c.appearance);
        TelemetryHoverState hover;
        const auto made = [&] {
            auto view = std::make_unique<TelemetryPanelView>(c.panel, c.series, c.compact, &hover,
                                                             c.against);
            view->resize(c.width, view->sizeHint().height());
            return view;
        };
        if (c.hover)
            hover.set(TelemetryHover{"step", *c.hover});
        const auto whole = made();
        const QImage expected = whole->grab().toImage();
        if (c.hover) {
            ASSERT_TRUE(whole->hoveredIndex()) << c.name;
        }
        for (int count = 1; count <= 4; ++count) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << count << " strips");
            const auto view = made();
            auto work = view->layerStrips(count);
            // The texts above the chart are a job of their own, and so is placing the lines of
            // a panel that has any.
            const bool whole =
                count == 1 || view->devicePixelRatioF() != std::round(view->devicePixelRatioF());
            const int placing = view->values().xs.empty() ? 0 : 1;
            ASSERT_EQ(int(work.strips.size()), whole ? 1 : count + 1 + placing);
            EXPECT_FALSE(view->layerOutOfDate());
            std::latch start(std::ptrdiff_t(work.strips.size()));
            std::vector<std::thread> threads;
            for (auto& strip : work.strips) {
                threads.emplace_back([&start, &strip] {
                    start.arrive_and_wait();
                    strip();
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            EXPECT_EQ(bool(work.after), bool(c.hover));
            if (work.after)
                work.after();
            EXPECT_EQ(view->grab().toImage(), expected);
        }
        // Where the strips' edges fall: through ink on both sides, in the texts, and for the
        // steep line among the lines at every edge.
        const QImage picture = expected.convertToFormat(QImage::Format_ARGB32);
        const double ratio = picture.devicePixelRatio();
        const QColor paper = picture.pixelColor(picture.width() - 1, picture.height() - 1);
        const int textRows = int((whole->chartRect().top() - 4) * ratio);
        const QRect plot =
            QRectF(whole->plotRect().topLeft() * ratio, whole->plotRect().size() * ratio)
                .toAlignedRect();
        const auto inked = [&](int x, int top, int bottom) {
            for (int y = top; y < bottom; ++y) {
                if (picture.pixelColor(x, y) != paper)
                    return true;
            }
            return false;
        };
        for (int count = 2; count <= 4; ++count) {
            for (int i = 1; i < count; ++i) {
                // On whole points, as the strips' edges are.
                int edge = picture.width() * i / count;
                edge -= edge % int(ratio);
                textEdges += inked(edge - 1, 0, textRows) && inked(edge, 0, textRows);
                if (std::string(c.name) == "steep") {
                    EXPECT_TRUE(inked(edge - 1, plot.top(), plot.bottom()) &&
                                inked(edge, plot.top(), plot.bottom()))
                        << count << " strips, edge at " << edge;
                }
            }
        }
    }
    EXPECT_GT(textEdges, 3);
}

TEST(TelemetryPanelView, EmptyPanelShowsNoPointsAndTakesNoHover)
{
    TelemetryHoverState hover;
    const Series elsewhere = seriesOf("other", {1}, {1});
    TelemetryPanelView view(panelOf("Nothing yet", {"loss", "acc"}), {&elsewhere}, false, &hover,
                            TelemetryAgainst{4, {}});
    view.resize(400, view.sizeHint().height());
    EXPECT_TRUE(view.values().xs.empty());
    EXPECT_EQ(view.legendTexts(0).value, "no points yet");
    EXPECT_EQ(view.legendTexts(1).against, "#4 none");
    EXPECT_DOUBLE_EQ(view.chartRect().height(), 176);
    moveTo(&view, view.chartRect().center());
    EXPECT_FALSE(hover.value());

    // The dashed box: its line shows at the box's edge, the text in faint at its middle.
    const QImage picture = view.grab().toImage();
    const QRectF box = view.chartRect();
    bool outlined = false;
    for (int y = int(box.top()); y < int(box.bottom()); ++y)
        outlined = outlined || picture.pixelColor(0, y).alpha() > 0;
    EXPECT_TRUE(outlined);
}

// Values near the largest double, a single point, a log panel with nothing above zero: the
// panel still draws and its ticks are few.
TEST(TelemetryPanelView, ExtremeValuesStillDraw)
{
    const double largest = std::numeric_limits<double>::max();
    const Series huge = seriesOf("v", {-largest, 0, largest}, {-largest, 1, largest});
    const Series one = seriesOf("v", {7}, {5});
    const Series negative = seriesOf("v", {1, 2}, {-1, 0});
    Panel log = panelOf("Log", {"v"});
    log.scale = TelemetryLayout::Scale::log;
    TelemetryHoverState hover;
    for (const auto& [panel, series] :
         std::vector<std::pair<Panel, const Series*>>{{panelOf("Huge", {"v"}), &huge},
                                                      {panelOf("One", {"v"}), &one},
                                                      {log, &negative},
                                                      {log, &huge}}) {
        TelemetryPanelView view(panel, {series}, false, &hover, std::nullopt);
        view.resize(400, view.sizeHint().height());
        EXPECT_FALSE(view.grab().isNull());
        moveTo(&view, view.plotRect().center());
        leave(&view);
    }
}

TEST(TelemetryPanelView, Grabs)
{
    const std::vector<Series> own = trainingSeries(1000, 0);
    const std::vector<Series> theirs = trainingSeries(900, 3, 11);
    Panel loss = panelOf("Loss", {"train.loss", "val.loss"});
    loss.rule = 0.5;
    Panel rate = panelOf("Learning rate", {"lr"});
    rate.scale = TelemetryLayout::Scale::log;
    // Four keys, so that every stroke of the table shows, dashes included.
    std::vector<Series> accuracy(4, own[2]);
    const char* names[] = {"val.accuracy", "val.top5", "train.accuracy", "ema.accuracy"};
    for (std::size_t k = 0; k < accuracy.size(); ++k) {
        accuracy[k].y = names[k];
        for (double& y : accuracy[k].ys)
            y = std::min(1.0, y + 0.04 * double(k));
    }
    grabInBothAppearances("telemetry-panels", [&](QWidget& sheet, Appearance) {
        auto* hover = new TelemetryHoverState(&sheet);
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(20);
        column->addWidget(new TelemetryPanelView(loss, {&own[0], &own[1]}, false, hover,
                                                 TelemetryAgainst{3, {&theirs[0], &theirs[1]}}));
        column->addWidget(new TelemetryPanelView(
            panelOf("Accuracy", {names[0], names[1], names[2], names[3]}),
            {&accuracy[0], &accuracy[1], &accuracy[2], &accuracy[3]}, false, hover, std::nullopt));
        column->addWidget(new TelemetryPanelView(rate, {&own[3]}, false, hover, std::nullopt));
        column->addWidget(new TelemetryPanelView(panelOf("Empty", {"grad.norm"}), {}, false, hover,
                                                 std::nullopt));
        column->addWidget(
            new TelemetryPanelView(loss, {&own[0], &own[1]}, true, nullptr, std::nullopt));
        sheet.resize(560, sheet.sizeHint().height());
        hover->set(TelemetryHover{"step", 4000});
    });
}

// A title of a few words beside the caption of a log panel against the order written, at rest
// and hovered, at the panel's own width and narrower: the two never run into each other, and at
// the panel's own width the caption is whole.
TEST(TelemetryPanelView, TitleAndCaptionKeepApart)
{
    const Series rate = seriesOf("lr", {0, 1, 2, 3}, {1e-3, 2e-3, 3e-3, 1e-4});
    Panel log = panelOf("Learning rate schedule of the run", {"lr"});
    log.scale = TelemetryLayout::Scale::log;
    log.x = std::nullopt;
    const Panel shortTitle = panelOf("Loss", {"lr"});
    const QFontMetricsF title(systemFont(13, QFont::Medium));
    TelemetryHoverState hover;
    for (const Panel& panel : {log, shortTitle}) {
        TelemetryPanelView view(panel, {&rate}, false, &hover, std::nullopt);
        for (const int width : {view.sizeHint().width(), 240, 160, 120}) {
            view.resize(width, view.sizeHint().height());
            for (const bool hovered : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << panel.title << " at " << width << (hovered ? ", hovered" : ""));
                hover.set(hovered ? std::optional(TelemetryHover{panel.x, 3}) : std::nullopt);
                const auto header = view.headerLine();
                EXPECT_FALSE(header.caption.isEmpty());
                EXPECT_GE(header.captionX, 0);
                EXPECT_LE(title.horizontalAdvance(header.title) + 4, header.captionX);
                if (width == view.sizeHint().width()) {
                    EXPECT_EQ(header.caption, view.caption());
                    EXPECT_FALSE(header.title.isEmpty());
                }
            }
        }
    }
    // The compact form has no caption; its title takes the whole width.
    TelemetryPanelView compact(log, {&rate}, true, &hover, std::nullopt);
    compact.resize(320, compact.sizeHint().height());
    EXPECT_TRUE(compact.headerLine().caption.isEmpty());
    EXPECT_EQ(compact.headerLine().title, QString::fromStdString(log.title));
}

} // namespace
} // namespace tollin
