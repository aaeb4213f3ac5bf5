/*
 * Builds telemetry cards from fixture charts and checks what they show and how they take input.
 * The first test reads the panels, the count of those left out and the stat strip straight from an
 * unshown card. The second needs an exposed window, since it asks the application which widget
 * lies under a point. The last lays out a full and a small card for grabs in both appearances.
 */
#include "TelemetryCard.h"

#include "../ui/Grabs.h"
#include "StatStrip.h"
#include "TelemetryFixtures.h"
#include "TelemetryPanelView.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using namespace test;

// Each title doubles as the panel's only key; the panels get no series, as only their number and
// order matter to the caller.
std::vector<Panel> panelsNamed(std::vector<std::string> titles)
{
    std::vector<Panel> panels;
    for (const std::string& title : titles)
        panels.push_back(panelOf(title, {title}));
    return panels;
}

TEST(TelemetryCard, ShowsTheFirstThreePanelsAndCountsTheRest)
{
    struct Case {
        std::vector<std::string> titles;
        std::vector<std::string> shown;
        QString more; // empty: no count
    };
    const std::vector<Case> table = {
        {{}, {}, {}},
        {{"a", "b", "c"}, {"a", "b", "c"}, {}},
        {{"a", "b", "c", "d"}, {"a", "b", "c"}, "1 more"},
        {{"a", "b", "c", "d", "e"}, {"a", "b", "c"}, "2 more"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.titles.size());
        TelemetryCard card(chartsOf(panelsNamed(c.titles), {}), {});
        std::vector<std::string> shown;
        for (const auto* panel : card.panels()) {
            shown.push_back(panel->panel().title);
            EXPECT_TRUE(panel->isCompact());
            EXPECT_FALSE(panel->isComparing());
        }
        EXPECT_EQ(shown, c.shown);
        // A missing count label reads as an empty string, so rows that expect no count go through
        // the same comparison.
        EXPECT_EQ(card.more() ? card.more()->text() : QString(), c.more);
        EXPECT_EQ(card.statStrip(), nullptr); // no stats, no strip
    }
}

TEST(TelemetryCard, IsOneButtonThatRunsItsActionOncePerPress)
{
    Series loss = seriesOf("loss", {0, 1}, {2, 1});
    // Declared before the window, so the counter the card's action refers to outlives the card,
    // which the window owns through its layout.
    int pressed = 0;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* card = new TelemetryCard(
        chartsOf({panelOf("Loss", {"loss"})}, {loss}, {Stat{"Loss", "loss", {}, 1.0}}),
        [&] { ++pressed; });
    column->addWidget(card);
    window.resize(360, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(card->toolTip(), "Open the telemetry");
    ASSERT_NE(card->statStrip(), nullptr);

    // A press on a panel inside the card is the card's.
    const QPoint onPanel = card->panels().front()->mapTo(card, QPoint(20, 40));
    // The click is sent to the card itself, so it shows only that the card reacts at this point.
    // The widgetAt check below shows that a real pointer there would reach the card and not the
    // panel.
    QTest::mouseClick(card, Qt::LeftButton, {}, onPanel);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(QApplication::widgetAt(card->mapToGlobal(onPanel)), card);

    card->setFocus();
    QTest::keyClick(card, Qt::Key_Space);
    EXPECT_EQ(pressed, 2);
}

TEST(TelemetryCard, Grabs)
{
    const std::vector<Series> series = trainingSeries(1000, 0);
    const std::vector<Stat> stats = {
        {"Loss", "train.loss", TelemetryLayout::Reduce::last, 0.4213},
        {"Best acc", "val.accuracy", TelemetryLayout::Reduce::max, 0.9174},
        {"Grad norm", "grad", TelemetryLayout::Reduce::min, {}}};
    // The warm-up makes this series start at exactly 0, a value a log scale has no place for, so
    // the grab covers that too.
    Panel rate = panelOf("Learning rate", {"lr"});
    rate.scale = TelemetryLayout::Scale::log;
    // No series has the keys grad or tokens, but those panels come fourth and fifth, so they only
    // add to the count.
    const std::vector<Panel> panels = {
        panelOf("Loss", {"train.loss", "val.loss"}), panelOf("Accuracy", {"val.accuracy"}), rate,
        panelOf("Grad norm", {"grad"}), panelOf("Throughput", {"tokens"})};
    grabInBothAppearances("telemetry-card", [&](QWidget& sheet, Appearance) {
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(16);
        column->addWidget(new TelemetryCard(chartsOf(panels, series, stats), {}));
        column->addWidget(new TelemetryCard(chartsOf({panels[0]}, series), {}));
        // The height is asked for after both cards are in the layout, or it would leave them out.
        sheet.resize(340, sheet.sizeHint().height());
    });
}

} // namespace
} // namespace tollin
