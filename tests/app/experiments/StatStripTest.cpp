#include "StatStrip.h"

#include "../ui/Grabs.h"
#include "Palette.h"
#include "TelemetryFixtures.h"

#include <gtest/gtest.h>

namespace tollin {
namespace {

using namespace test;
using Reduce = TelemetryLayout::Reduce;

TEST(StatStrip, CellTable)
{
    const std::vector<Stat> mine = {{"Loss", "loss", Reduce::last, 0.4213},
                                    {"Best acc", "acc", Reduce::max, 0.91},
                                    {"Lowest", "low", Reduce::min, {}}};
    const std::vector<Stat> theirs = {{"Loss", "loss", Reduce::last, {}},
                                      {"Other title", "x", Reduce::last, 0.875}};
    struct Row {
        QString title, value, reduce, against;
        QColor valueColour, againstColour;
    };
    const QColor ink = Palette::ink(), faint = Palette::faint(), other = Palette::otherRun();

    StatStrip alone(mine, false, std::nullopt);
    const std::vector<Row> aloneTable = {{"LOSS", "0.4213", "", "", ink, {}},
                                         {"BEST ACC", "0.91", "max", "", ink, {}},
                                         {"LOWEST", "not yet", "min", "", faint, {}}};
    // Compared stats pair by position, whatever their titles; a stat past the compared run's
    // last has no compared line.
    StatStrip against(mine, false, StatStrip::Against{12, theirs});
    const std::vector<Row> againstTable = {
        {"LOSS", "0.4213", "", "#12 not yet", Palette::thisRun(), faint},
        {"BEST ACC", "0.91", "max", "#12 0.875", Palette::thisRun(), other},
        {"LOWEST", "not yet", "min", "", faint, {}}};
    for (const auto& [strip, table] : {std::pair{&alone, &aloneTable}, {&against, &againstTable}}) {
        for (std::size_t i = 0; i < table->size(); ++i) {
            SCOPED_TRACE(i);
            const auto texts = strip->cellTexts(i);
            const Row& row = (*table)[i];
            EXPECT_EQ(texts.title, row.title);
            EXPECT_EQ(texts.value, row.value);
            EXPECT_EQ(texts.reduce, row.reduce);
            EXPECT_EQ(texts.against, row.against);
            EXPECT_EQ(texts.valueColour, row.valueColour);
            if (!row.against.isEmpty()) {
                EXPECT_EQ(texts.againstColour, row.againstColour);
            }
        }
    }
    // The compact strip is smaller, and the compared line makes the strip taller.
    StatStrip compact(mine, true, std::nullopt);
    EXPECT_LT(compact.sizeHint().height(), alone.sizeHint().height());
    EXPECT_GT(against.sizeHint().height(), alone.sizeHint().height());
}

TEST(StatStrip, KeptTextsFollowSizeAndAppearance)
{
    // The strip shapes its texts once and draws them again; after a resize or a change of
    // appearance it must show what a strip made afresh shows.
    const std::vector<Stat> mine = {{"Loss", "loss", Reduce::last, 0.4213},
                                    {"Best acc", "acc", Reduce::max, 0.91}};
    const StatStrip::Against theirs{12, {{"Loss", "loss", Reduce::last, 0.5}}};
    // Without the window background, which a widget made in the other appearance keeps.
    const auto picture = [](StatStrip& strip, QSize size) {
        strip.resize(size);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        strip.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    StatStrip kept(mine, false, theirs);
    const QSize wide(520, kept.sizeHint().height());
    const QSize narrow(150, kept.sizeHint().height());
    picture(kept, wide);
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearanceName(a));
        AppearanceScope scope(a);
        for (const QSize& size : {narrow, wide}) {
            StatStrip fresh(mine, false, theirs);
            EXPECT_EQ(picture(kept, size), picture(fresh, size)) << size.width();
        }
    }
}

} // namespace
} // namespace tollin
