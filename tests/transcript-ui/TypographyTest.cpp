/*
 * Checks how a text size and an optional code font turn into the fonts and colours of a
 * typography. Sizes are compared as doubles, families as the ones Qt resolves, and colours per
 * appearance, with a catalogue that holds one colour and with an empty one.
 */
#include "Typography.h"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace tollin {
namespace {

struct SizeCase {
    double body;
    double heading1;
    double heading2;
    double heading3;
    double mono;
};

TEST(Typography, SizesPerTextSize)
{
    // The code font is 1.5 below the body in each row (14 gives 12.5) and a level 3 heading is 1
    // above it (14 gives 15).
    const SizeCase cases[] = {
        {13, 20, 17, 14, 11.5},
        {14, 22, 18, 15, 12.5},
        {16, 25, 21, 17, 14.5},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.body);
        Typography typography(c.body);
        EXPECT_DOUBLE_EQ(fontSize(typography.body), c.body);
        EXPECT_DOUBLE_EQ(fontSize(typography.mono), c.mono);
        ASSERT_EQ(typography.heading.size(), 3u);
        EXPECT_DOUBLE_EQ(fontSize(typography.heading.at(1)), c.heading1);
        EXPECT_DOUBLE_EQ(fontSize(typography.heading.at(2)), c.heading2);
        EXPECT_DOUBLE_EQ(fontSize(typography.heading.at(3)), c.heading3);
        for (const auto& [level, font] : typography.heading)
            EXPECT_EQ(font.weight(), QFont::DemiBold) << level;
        // Levels without a font of their own take level 3's.
        EXPECT_EQ(typography.headingFont(5), typography.heading.at(3));
    }
}

TEST(Typography, PinnedFamiliesAreTheOnesDrawn)
{
    Typography typography(14);
    // QFont::family() only repeats the name asked for; QFontInfo tells which font was matched, so
    // a missing pinned font shows up here.
    EXPECT_EQ(QFontInfo(typography.body).family(), "Inter");
    EXPECT_EQ(QFontInfo(typography.mono).family(), "JetBrains Mono");
    EXPECT_TRUE(QFontInfo(typography.mono).fixedPitch());
}

TEST(Typography, ChosenCodeFontIsResizedToBodyLessOneAndAHalf)
{
    QFont chosen("DejaVu Sans Mono");
    // This size is to be dropped: with a body of 16 the code font gets 16 - 1.5 = 14.5 and keeps
    // only its family.
    chosen.setPointSizeF(30);
    Typography typography(16, chosen);
    EXPECT_EQ(typography.mono.family(), "DejaVu Sans Mono");
    EXPECT_DOUBLE_EQ(fontSize(typography.mono), 14.5);
}

TEST(Typography, ColoursComeFromTheCatalogueElseTheirStandIns)
{
    // Only Ink is set, so muted and codeBackground must fall back to the system colours.
    AssetCatalogue catalogue;
    catalogue.setColor("Ink", QColor("#112233"), QColor("#445566"));
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        Typography typography(14, std::nullopt, catalogue, appearance);
        EXPECT_EQ(typography.ink, QColor(appearance == Appearance::light ? "#112233" : "#445566"));
        EXPECT_EQ(typography.muted, systemColor(SystemColor::secondaryLabel, appearance));
        EXPECT_EQ(typography.codeBackground, systemColor(SystemColor::quaternaryFill, appearance));
    }
    Typography empty(14, std::nullopt, AssetCatalogue(), Appearance::light);
    EXPECT_EQ(empty.ink, systemColor(SystemColor::label, Appearance::light));
}

} // namespace
} // namespace tollin
