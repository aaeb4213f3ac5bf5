/*
 * Checks how colour and image names resolve, with and without a catalogue entry, and how symbols
 * become tinted pixmaps. An empty catalogue shows the fallbacks and the application's catalogue
 * shows the shipped values. The appearance test changes the process-wide palette and puts it back
 * at its end, since the other tests share it. The symbol tests look at pixels, sizes and cache
 * keys of the finished pixmaps.
 */
#include "AssetCatalogue.h"

#include "Symbols.h"

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(AssetCatalogue, EmptyCatalogueResolvesEveryNameToItsStandIn)
{
    const struct {
        const char* name;
        SystemColor standIn;
    } cases[] = {
        {"Ink", SystemColor::label},
        {"Muted", SystemColor::secondaryLabel},
        {"Surface", SystemColor::quaternaryFill},
        {"Paper", SystemColor::textBackground},
        {"Line", SystemColor::separator},
        {"Live", SystemColor::green},
        {"Failed", SystemColor::red},
        {"Faint", SystemColor::tertiaryLabel},
    };
    AssetCatalogue empty;
    for (const auto& c : cases) {
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            // An empty catalogue must give exactly the system colour listed beside the name, in
            // both appearances.
            EXPECT_EQ(empty.resolvedColor(c.name, appearance), systemColor(c.standIn, appearance))
                << c.name;
            // The shipped catalogue has its own value for every one of them.
            EXPECT_TRUE(AssetCatalogue::application().color(c.name, appearance)) << c.name;
        }
    }
    // Guards the loop above: if the label colour were the same in light and dark, a lookup that
    // ignored the appearance would go unnoticed for it.
    EXPECT_NE(systemColor(SystemColor::label, Appearance::light),
              systemColor(SystemColor::label, Appearance::dark));
}

// The appearance follows whatever palette the application sets, so a dark palette gives the dark
// values everywhere without a second switch to keep in step.
TEST(AssetCatalogue, AppearanceFollowsTheApplicationPalette)
{
    // The checks below are EXPECTs, which carry on after a failure, so the last line still
    // restores this palette.
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x22));
    QGuiApplication::setPalette(dark);
    EXPECT_EQ(currentAppearance(), Appearance::dark);
    // Called without an appearance, resolvedColor has to use the one just derived from the
    // palette.
    EXPECT_EQ(AssetCatalogue::application().resolvedColor("Ink"),
              *AssetCatalogue::application().color("Ink", Appearance::dark));
    QPalette light = original;
    light.setColor(QPalette::Window, QColor(0xf6, 0xf5, 0xf2));
    QGuiApplication::setPalette(light);
    EXPECT_EQ(currentAppearance(), Appearance::light);
    QGuiApplication::setPalette(original);
}

TEST(AssetCatalogue, MissingMarkFallsBackToTheDashedCircle)
{
    EXPECT_EQ(AssetCatalogue().resolvedImage("VandrelMark"), Symbols::svgPath("circle.dashed"));
    const QString mark = AssetCatalogue::application().resolvedImage("VandrelMark");
    EXPECT_NE(mark, Symbols::svgPath("circle.dashed"));
    // The resolved mark is handed to pixmap in place of a symbol name, so this also shows that
    // such a value can be drawn.
    EXPECT_FALSE(Symbols::pixmap(mark, Qt::black, QSizeF(11, 11), 1).isNull());
}

// Every symbol the views name has a bundled SVG that draws.
TEST(Symbols, EveryTranscriptSymbolDrawsInItsTint)
{
    const char* names[] = {
        "doc.text",        "pencil",        "trash",      "arrow.right.doc.on.clipboard",
        "magnifyingglass", "terminal",      "brain",      "globe",
        "circle.dashed",   "chevron.right", "doc.on.doc", "checkmark"};
    const QColor tint(200, 30, 40);
    for (const char* name : names) {
        QPixmap pixmap = Symbols::pixmap(name, tint, QSizeF(16, 16), 2);
        ASSERT_FALSE(pixmap.isNull()) << name;
        // 16 logical units at a ratio of 2 make 32 device pixels a side.
        EXPECT_EQ(pixmap.size(), QSize(32, 32)) << name;
        EXPECT_EQ(pixmap.devicePixelRatio(), 2) << name;
        QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared, because antialiased edges are partly
                // transparent and may lose some colour to premultiplied rounding.
                if (pixel.alpha() == 255) {
                    ++painted;
                    EXPECT_EQ(pixel.rgb(), tint.rgb()) << name;
                }
            }
        }
        // Without this, a blank pixmap would pass, as the colour check would never run.
        EXPECT_GT(painted, 0) << name;
    }
}

TEST(Symbols, CacheIsKeyedByColourAndPixelRatio)
{
    QPixmap red = Symbols::pixmap("checkmark", Qt::red, QSizeF(12, 12), 1);
    // Equal cache keys mean that both pixmaps share the same data, so the second request was
    // served from the cache.
    EXPECT_EQ(Symbols::pixmap("checkmark", Qt::red, QSizeF(12, 12), 1).cacheKey(), red.cacheKey());
    EXPECT_NE(Symbols::pixmap("checkmark", Qt::blue, QSizeF(12, 12), 1).cacheKey(), red.cacheKey());
    // 12 times 3 is 36. If the ratio were not part of the key, the 12-pixel pixmap made above
    // would come back instead.
    EXPECT_EQ(Symbols::pixmap("checkmark", Qt::red, QSizeF(12, 12), 3).size(), QSize(36, 36));
    EXPECT_TRUE(Symbols::pixmap("no.such.symbol", Qt::red, QSizeF(12, 12), 1).isNull());
    EXPECT_FALSE(Symbols::svgPath("no.such.symbol"));
}

} // namespace
} // namespace tollin
