#include "KeptScrollBarStyle.h"

#include "../ui/Grabs.h"
#include "Palette.h"

#include <QScrollBar>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

namespace tollin {
namespace {

int differingPixels(const QImage& a, const QImage& b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

struct Bar {
    Qt::Orientation orientation;
    QSize size;
    int maximum;
    int pageStep;
    bool enabled;
};

// A bar with the kept pictures and one Fusion draws itself, alike in all else.
struct Pair {
    explicit Pair(const Bar& bar) : fusion(QStyleFactory::create(QStringLiteral("Fusion")))
    {
        plain.setStyle(fusion.get());
        KeptScrollBarStyle::apply(&kept);
        for (QScrollBar* each : {&kept, &plain}) {
            each->setOrientation(bar.orientation);
            each->resize(bar.size);
            each->setRange(0, bar.maximum);
            each->setPageStep(bar.pageStep);
            each->setEnabled(bar.enabled);
        }
    }
    void setValue(int value)
    {
        kept.setValue(value);
        plain.setValue(value);
    }
    void expectAlike(const char* when)
    {
        SCOPED_TRACE(when);
        const QImage ours = kept.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage theirs = plain.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(differingPixels(ours, theirs), 0);
    }

    std::unique_ptr<QStyle> fusion;
    QScrollBar kept;
    QScrollBar plain;
};

// The kept pictures draw what Fusion draws: at either end and between (the handle moved keeps
// its picture), after the page grows (a new handle), in both appearances, disabled, lying, and
// with a handle far longer than one band of lines.
TEST(KeptScrollBarStyle, DrawsAsFusionDoesWhereverTheHandleIs)
{
    const Bar bars[] = {
        {Qt::Vertical, {14, 800}, 3000, 800, true},
        {Qt::Vertical, {14, 800}, 100, 800, true}, // a handle of many bands of lines
        {Qt::Vertical, {14, 300}, 200, 100, false},
        {Qt::Horizontal, {500, 14}, 1000, 250, true},
    };
    for (const Bar& bar : bars) {
        SCOPED_TRACE(bar.orientation == Qt::Vertical ? "vertical" : "horizontal");
        Pair pair(bar);
        pair.setValue(bar.maximum / 3);
        // The same bars through both appearances: the new colours alone draw a new groove.
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            SCOPED_TRACE(appearanceName(appearance));
            AppearanceScope scope(appearance);
            for (QScrollBar* each : {&pair.kept, &pair.plain})
                each->setPalette(Palette::widgetPalette(appearance));
            pair.expectAlike("in these colours");
            pair.setValue(0);
            pair.expectAlike("at the start");
            pair.setValue(bar.maximum / 2);
            pair.expectAlike("moved");
            pair.setValue(bar.maximum);
            pair.expectAlike("at the end");
            for (QScrollBar* each : {&pair.kept, &pair.plain})
                each->setRange(0, bar.maximum * 2);
            pair.expectAlike("after the page grew");
            for (QScrollBar* each : {&pair.kept, &pair.plain})
                each->setRange(0, bar.maximum);
            pair.setValue(bar.maximum / 3);
            pair.expectAlike("between");
        }
    }
}

} // namespace
} // namespace tollin
