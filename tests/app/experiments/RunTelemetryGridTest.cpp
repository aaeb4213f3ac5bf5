#include "RunTelemetryGrid.h"

#include "../ui/Grabs.h"
#include "TelemetryFixtures.h"

#include <QCoreApplication>
#include <QLayout>
#include <QLocale>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionComplex>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace tollin {
namespace {

using namespace test;
using ::testing::ElementsAre;
using Drop = Telemetry::Drop;
using Rows = std::vector<std::vector<std::size_t>>;

TEST(RunTelemetryGrid, PanelRowsTable)
{
    const auto rowsOf = [](const std::string& shape) {
        std::vector<Panel> panels;
        for (char c : shape)
            panels.push_back(panelOf(std::string(1, c), {"v"}, "step", c == 'W'));
        return RunTelemetryGrid::panelRows(panels);
    };
    EXPECT_EQ(rowsOf(""), Rows{});
    EXPECT_EQ(rowsOf("a"), (Rows{{0}}));
    EXPECT_EQ(rowsOf("abWcde"), (Rows{{0, 1}, {2}, {3, 4}, {5}}));
    EXPECT_EQ(rowsOf("aWb"), (Rows{{0}, {1}, {2}}));
    EXPECT_EQ(rowsOf("abWc"), (Rows{{0, 1}, {2}, {3}}));
    EXPECT_EQ(rowsOf("WW"), (Rows{{0}, {1}}));
}

TEST(RunTelemetryGrid, ShowsWhatTheChartsHold)
{
    const std::vector<Stat> stats = {{"Loss", "loss", {}, 0.5}};
    // A default layout gets the hint, a configured one does not.
    RunTelemetryGrid unconfigured(chartsOf({panelOf("loss", {"loss"})}, {}, {}, false),
                                  std::nullopt);
    ASSERT_NE(unconfigured.hint(), nullptr);
    EXPECT_EQ(unconfigured.hint()->text(), "A panel per key, in the order they first arrived. A "
                                           "telemetry.toml beside the code lays them out.");
    EXPECT_EQ(unconfigured.statStrip(), nullptr);
    EXPECT_EQ(unconfigured.comparisonKey(), nullptr);
    EXPECT_TRUE(unconfigured.notKept()->isHidden());

    RunTelemetryGrid configured(chartsOf({}, {}, stats), std::nullopt);
    EXPECT_EQ(configured.hint(), nullptr);
    EXPECT_NE(configured.statStrip(), nullptr);
    EXPECT_TRUE(configured.panels().empty());

    // The compared run's stats alone make no strip.
    RunTelemetryGrid comparing(chartsOf({}, {}),
                               TelemetryComparison{7, 12, chartsOf({}, {}, stats)});
    EXPECT_EQ(comparing.statStrip(), nullptr);
    EXPECT_NE(comparing.comparisonKey(), nullptr);
}

// The compared run is drawn in the shown run's layout: its lines are found by the shown panel's
// x and y keys, never by its own panels or their titles.
TEST(RunTelemetryGrid, ComparedRunDrawnInTheShownRunsLayout)
{
    const Panel shown = panelOf("Loss", {"loss", "acc"});
    TelemetryCharts mine = chartsOf(
        {shown, panelOf("Order", {"loss"}, std::nullopt)},
        {seriesOf("loss", {0, 10}, {2, 1}), seriesOf("loss", {1, 2}, {5, 6}, std::nullopt)});
    TelemetryCharts theirs =
        chartsOf({panelOf("Loss", {"other"}), panelOf("Something else", {"acc"}, "epoch")},
                 {seriesOf("loss", {1, 2}, {9, 9}, std::nullopt), seriesOf("loss", {5, 10}, {3, 2}),
                  seriesOf("acc", {5}, {0.5}, "epoch")},
                 {});
    RunTelemetryGrid grid(std::move(mine), TelemetryComparison{7, 12, std::move(theirs)});
    ASSERT_EQ(grid.panels().size(), 2u);
    const PanelValues& loss = grid.panels()[0]->values();
    EXPECT_THAT(loss.xs, ElementsAre(0, 5, 10));
    ASSERT_TRUE(loss.against);
    EXPECT_THAT((*loss.against)[0], ElementsAre(std::nullopt, 3, 2));
    EXPECT_THAT((*loss.against)[1], ElementsAre(std::nullopt, std::nullopt, std::nullopt));
    const PanelValues& order = grid.panels()[1]->values();
    EXPECT_THAT(*order.against, ElementsAre(ElementsAre(9, 9)));
    EXPECT_EQ(grid.panels()[0]->legendTexts(1).against, "#12 none");

    // Every panel reads the grid's one hover.
    grid.hover().set(TelemetryHover{"step", 6});
    EXPECT_EQ(grid.panels()[0]->hoveredIndex(), 1u);
    EXPECT_EQ(grid.panels()[1]->hoveredIndex(), std::nullopt);
}

// Keys past the default layout's panels are said to have none; nothing else tells of them.
TEST(RunTelemetryGrid, HintTellsOfKeysWithoutAPanel)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::vector<std::pair<std::size_t, QString>> table = {
        {0, "A panel per key, in the order they first arrived. A telemetry.toml beside the code "
            "lays them out."},
        {1, "A panel for each of the first 32 keys, in the order they first arrived; 1 more key "
            "has none. A telemetry.toml beside the code lays them out."},
        {1224, "A panel for each of the first 32 keys, in the order they first arrived; 1,224 "
               "more keys have none. A telemetry.toml beside the code lays them out."},
    };
    for (const auto& [withoutPanel, text] : table) {
        TelemetryCharts charts = chartsOf({panelOf("loss", {"loss"})}, {}, {}, false);
        charts.keysWithoutPanel = withoutPanel;
        RunTelemetryGrid grid(std::move(charts), std::nullopt);
        ASSERT_NE(grid.hint(), nullptr);
        EXPECT_EQ(grid.hint()->text(), text);
    }
    QLocale::setDefault(previous);
}

// A hint longer than the grid is wide takes as many lines as it wraps to, in either appearance.
TEST(RunTelemetryGrid, AWrappedHintIsGivenAllItsLines)
{
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        AppearanceScope scope(appearance);
        TelemetryCharts charts = chartsOf({panelOf("loss", {"loss"})}, {}, {}, false);
        charts.keysWithoutPanel = 1224;
        RunTelemetryGrid grid(std::move(charts), std::nullopt);
        grid.resize(620, 420);
        grid.show();
        QCoreApplication::processEvents();
        const PaletteText* hint = grid.hint();
        ASSERT_NE(hint, nullptr);
        EXPECT_GT(hint->heightForWidth(hint->width()), hint->heightForWidth(100000)); // wraps
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
        EXPECT_TRUE(saveGrab(
            grid, QStringLiteral("telemetry-grid-long-hint-%1").arg(appearanceName(appearance))));
    }
}

TEST(RunTelemetryGrid, NotKeptTable)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const std::vector<std::pair<std::map<Drop, std::int64_t>, QString>> table = {
        {{}, ""},
        {{{Drop::tooLong, 0}, {Drop::pointsCap, 0}}, ""},
        {{{Drop::keysCap, 1}, {Drop::tooLong, 3}},
         "3 lines over 4 KiB \u00b7 1 key past the 256 a run keeps"},
        {{{Drop::pointsCap, 1234}}, "1,234 points past the 200,000 a run keeps"},
        {{{Drop::notJSON, 1}, {Drop::notObject, 2}},
         "1 line that was not JSON \u00b7 2 lines of JSON that were not an object"},
    };
    for (const auto& [dropped, text] : table) {
        NotKept notKept(dropped);
        EXPECT_EQ(notKept.text(), text);
        EXPECT_EQ(notKept.isHidden(), text.isEmpty());
    }
    QLocale::setDefault(previous);
}

TEST(RunTelemetryGrid, FirstPaintMakesEveryShownPictureSideBySide)
{
    // Painting one panel makes the pictures of all the shown panels on the thread pool; each is
    // the same to the pixel as the picture made alone on this thread.
    const std::vector<Series> mine = trainingSeries(1000, 0);
    const std::vector<Series> theirs = trainingSeries(800, 4, 12);
    const std::vector<std::string> keys = {"train.loss", "val.loss", "val.accuracy", "lr"};
    std::vector<Panel> panels;
    for (int i = 0; i < 6; ++i)
        panels.push_back(panelOf("Panel " + std::to_string(i), keys, "step", i == 0));
    const auto shown = [&] {
        auto grid = std::make_unique<RunTelemetryGrid>(
            chartsOf(panels, mine), TelemetryComparison{7, 3, chartsOf({}, theirs)});
        grid->resize(900, 3000);
        grid->show();
        grid->widget()->layout()->activate();
        return grid;
    };
    const auto together = shown();
    const auto alone = shown();
    ASSERT_EQ(together->panels().size(), panels.size());
    for (TelemetryPanelView* panel : together->panels()) {
        ASSERT_FALSE(panel->visibleRegion().isEmpty());
        ASSERT_TRUE(panel->layerJob());
    }

    const QImage first = together->panels().front()->grab().toImage();
    for (TelemetryPanelView* panel : together->panels())
        EXPECT_FALSE(panel->layerJob()) << panel->panel().title;

    for (std::size_t i = 0; i < panels.size(); ++i) {
        TelemetryPanelView* panel = alone->panels()[i];
        const auto job = panel->layerJob();
        ASSERT_TRUE(job);
        job();
        EXPECT_EQ(together->panels()[i]->grab().toImage(), panel->grab().toImage())
            << panel->panel().title;
    }
}

TEST(RunTelemetryGrid, PicturesAFrameStartsAreDoneBeforeAnythingButPainting)
{
    // Painting the grid sets the shown panels' pictures going on the thread pool while the rest
    // of the frame is painted. A frame that paints no panel leaves them going: whatever comes
    // next (the grid deleted, resized, any event at all) must find them done, not meet a job
    // still reading or writing a panel.
    const std::vector<Series> mine = trainingSeries(1000, 0);
    const std::vector<Series> theirs = trainingSeries(800, 4, 12);
    const std::vector<std::string> keys = {"train.loss", "val.loss", "val.accuracy", "lr"};
    std::vector<Panel> panels;
    for (int i = 0; i < 8; ++i)
        panels.push_back(panelOf("Panel " + std::to_string(i), keys, "step", i == 0));
    const auto shown = [&](QSize size) {
        auto grid = std::make_unique<RunTelemetryGrid>(
            chartsOf(panels, mine), TelemetryComparison{7, 3, chartsOf({}, theirs)});
        grid->resize(size);
        grid->show();
        grid->widget()->layout()->activate();
        return grid;
    };
    const auto frame = [](RunTelemetryGrid& grid) {
        QImage picture(grid.size(), QImage::Format_ARGB32_Premultiplied);
        grid.render(&picture);
        return picture;
    };
    // A frame of part of the grid: the margin above everything (the grid and its content are
    // painted, no panel is), or the first panel alone (which waits for its own picture only).
    const auto partly = [](RunTelemetryGrid& grid, bool firstPanel) {
        QImage picture(grid.size(), QImage::Format_ARGB32_Premultiplied);
        const TelemetryPanelView* panel = grid.panels().front();
        const QRect part = firstPanel ? QRect(panel->mapTo(&grid, QPoint(0, 0)), panel->size())
                                      : QRect(0, 0, 8, 8);
        grid.render(&picture, QPoint(), QRegion(part));
    };
    enum class Next { deleted, resized, event };
    for (const bool firstPanel : {false, true})
        for (const Next next : {Next::deleted, Next::resized, Next::event}) {
            SCOPED_TRACE(testing::Message()
                         << (firstPanel ? "first panel, " : "margin, ") << int(next));
            auto grid = shown({900, 3000});
            partly(*grid, firstPanel);
            switch (next) {
            case Next::deleted:
                grid.reset(); // under the address sanitizer, a job left running reads freed panels
                break;
            case Next::resized: {
                grid->resize(640, 3000);
                grid->widget()->layout()->activate();
                const auto fresh = shown({640, 3000});
                QCoreApplication::processEvents();
                EXPECT_EQ(frame(*grid), frame(*fresh));
                break;
            }
            case Next::event: {
                QEvent nothing(QEvent::User);
                QCoreApplication::sendEvent(grid->widget(), &nothing);
                for (TelemetryPanelView* panel : grid->panels()) {
                    if (!panel->visibleRegion().isEmpty()) {
                        EXPECT_FALSE(panel->layerJob()) << panel->panel().title;
                    }
                }
                break;
            }
            }
        }
}

TEST(RunTelemetryGrid, ScrollBarPictureShowsWhatTheStylePaints)
{
    // The grid's scroll bar draws a kept picture while the pointer is away; it must show what a
    // plain scroll bar shows, in both appearances, and follow the value, whether the picture
    // was made ahead of the paint (as a grid's frame makes it) or by the paint itself.
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearanceName(a));
        AppearanceScope scope(a);
        PictureScrollBar kept(Qt::Vertical);
        QScrollBar plain(Qt::Vertical);
        for (QScrollBar* bar : {static_cast<QScrollBar*>(&kept), &plain}) {
            bar->setRange(0, 2000);
            bar->setPageStep(600);
            bar->resize(bar->sizeHint().width(), 700);
            bar->show();
        }
        for (const int value : {0, 0, 900, 900, 2000}) {
            kept.preparePicture(); // made for the value before
            kept.setValue(value);
            plain.setValue(value);
            EXPECT_EQ(kept.grab().toImage(), plain.grab().toImage()) << value;
            kept.preparePicture(); // made for this value, then drawn
            EXPECT_EQ(kept.grab().toImage(), plain.grab().toImage()) << value;
        }
    }
}

// Fusion's scroll bar, with rows along its length that differ where Fusion's are all alike, or
// with pixels see-through where Fusion's are opaque.
class MarkedBarStyle : public QProxyStyle {
public:
    enum class Mark { linesDownTheBar, lineAcrossTheHandle, glassBar };
    explicit MarkedBarStyle(Mark mark) : QProxyStyle(QStyleFactory::create("Fusion")), m_mark(mark)
    {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override
    {
        const QRect bar = option->rect;
        if (control == CC_ScrollBar && m_mark == Mark::glassBar) {
            painter->fillRect(bar, QColor(255, 0, 0, 80));
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control != CC_ScrollBar)
            return;
        if (m_mark == Mark::linesDownTheBar) {
            for (int y = bar.top(); y <= bar.bottom(); y += 7)
                painter->fillRect(QRect(bar.left(), y, bar.width(), 1), QColor(255, 0, 0, 60));
            return;
        }
        const QRect handle = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
        painter->fillRect(QRect(bar.left(), handle.center().y(), bar.width(), 1), Qt::red);
    }

private:
    Mark m_mark;
};

// A bar painted over an opaque blue, as over the content behind it.
QImage overBlue(QScrollBar& bar)
{
    QImage image(bar.size() * bar.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(bar.devicePixelRatioF());
    image.fill(QColor(40, 90, 200));
    bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(RunTelemetryGrid, ScrollBarPictureFollowsAStyleThatPaintsOtherwise)
{
    // The picture copies the rows of a long stretch of groove or handle from one of them where
    // the style paints them all alike, and is copied itself where it is opaque; a style that
    // paints such rows apart still gets its own rows, and what it leaves see-through is
    // blended over what lies behind the bar.
    for (const auto mark :
         {MarkedBarStyle::Mark::linesDownTheBar, MarkedBarStyle::Mark::lineAcrossTheHandle,
          MarkedBarStyle::Mark::glassBar}) {
        SCOPED_TRACE(int(mark));
        MarkedBarStyle style(mark);
        PictureScrollBar kept(Qt::Vertical);
        QScrollBar plain(Qt::Vertical);
        for (QScrollBar* bar : {static_cast<QScrollBar*>(&kept), &plain}) {
            bar->setStyle(&style);
            bar->setRange(0, 2000);
            bar->setPageStep(1000);
            bar->resize(bar->sizeHint().width(), 900);
            bar->show();
        }
        for (const int value : {0, 1000, 2000}) {
            kept.setValue(value);
            plain.setValue(value);
            kept.preparePicture();
            EXPECT_EQ(overBlue(kept), overBlue(plain)) << value;
        }
    }
}

TEST(RunTelemetryGrid, Grabs)
{
    const std::vector<Series> mine = trainingSeries(1000, 0);
    const std::vector<Series> theirs = trainingSeries(800, 4, 12);
    Panel loss = panelOf("Loss", {"train.loss", "val.loss"}, "step", true);
    loss.rule = 0.5;
    Panel rate = panelOf("Learning rate", {"lr"});
    rate.scale = TelemetryLayout::Scale::log;
    const std::vector<Panel> panels = {loss, panelOf("Accuracy", {"val.accuracy"}), rate,
                                       panelOf("Gradient norm", {"grad.norm"})};
    const std::vector<Stat> stats = {
        {"Loss", "train.loss", TelemetryLayout::Reduce::last, 0.4213},
        {"Best accuracy", "val.accuracy", TelemetryLayout::Reduce::max, 0.9174},
        {"Grad norm", "grad.norm", TelemetryLayout::Reduce::min, {}}};
    const std::vector<Stat> theirStats = {stats[0], {"Acc", "val.accuracy", {}, 0.8812}};
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    grabInBothAppearances("telemetry-grid", [&](QWidget& sheet, Appearance) {
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(0, 0, 0, 0);
        TelemetryCharts charts = chartsOf(panels, mine, stats);
        charts.dropped = {{Drop::tooLong, 3}, {Drop::pointsCap, 1234}};
        auto* grid = new RunTelemetryGrid(
            charts, TelemetryComparison{7, 3, chartsOf({}, theirs, theirStats)});
        column->addWidget(grid);
        sheet.resize(900, 1180);
        grid->hover().set(TelemetryHover{"step", 5000});
    });
    grabInBothAppearances("telemetry-grid-default", [&](QWidget& sheet, Appearance) {
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new RunTelemetryGrid(
            chartsOf({panelOf("train.loss", {"train.loss"}), panelOf("lr", {"lr"}),
                      panelOf("grad.norm", {"grad.norm"})},
                     mine, {}, false),
            std::nullopt));
        sheet.resize(760, 640);
    });
    QLocale::setDefault(QLocale::c());
}

} // namespace
} // namespace tollin
