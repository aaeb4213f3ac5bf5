/*
 * Checks a run's card: the end of its log, the usage strip, the clock, the press action and how
 * its texts give way in a narrow space. Some tests build a RunTail from a run, lines, usage and an
 * action; the fitting tests call static functions and measure what comes back. Where the current
 * time matters, the clock is replaced by one that stands at 1065.
 */
#include "RunCard.h"

#include "Grabs.h"
#include "Meters.h"
#include "Typography.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// A run without an end is timed up to the clock, one with an end up to that end: from the default
// start of 1000 to 1065 is 1:05 either way.
Run run(Run::Status status, double createdAt = 1000, std::optional<double> endedAt = {})
{
    Run r;
    r.number = 7;
    r.status = status;
    r.createdAt = createdAt;
    r.endedAt = endedAt;
    return r;
}

// The text repeats the line's number, so a wrong slice of the log shows up in the texts alone.
std::vector<RunLog::Line> lines(int count)
{
    std::vector<RunLog::Line> log;
    for (int i = 1; i <= count; ++i)
        log.push_back({i, std::nullopt, "line " + std::to_string(i)});
    return log;
}

TEST(RunCard, ShowsTheLastEightLinesOldestFirst)
{
    struct Case {
        int lines;
        std::vector<std::string> shown;
    };
    // A log shorter than eight lines is shown whole, and an empty one gives no lines rather than
    // blank ones.
    const std::vector<Case> cases = {
        {0, {}},
        {3, {"line 1", "line 2", "line 3"}},
        {200,
         {"line 193", "line 194", "line 195", "line 196", "line 197", "line 198", "line 199",
          "line 200"}},
    };
    for (const Case& c : cases) {
        // The 0 and 65 are the run's start and end, not an exit code.
        RunTail card(run(Run::Status::succeeded, 0, 65), lines(c.lines), {}, {});
        std::vector<std::string> shown;
        for (const RunLog::Line& line : card.shownLines())
            shown.push_back(line.text);
        EXPECT_EQ(shown, c.shown) << c.lines;
    }
}

TEST(RunCard, UsageStripAndClockFollowTheStatus)
{
    struct Case {
        tollin::Run run;
        bool strip;
        bool ticking;
        QString elapsed; // at 1065
    };
    // Past an hour the two kinds of run read differently: 3700 seconds of a running one give
    // 1:01:40, while 4504 seconds of an ended one stay in minutes, 75:04. A queued run ticks but
    // has no strip yet.
    const std::vector<Case> cases = {
        {run(Run::Status::queued), false, true, "1:05"},
        {run(Run::Status::running), true, true, "1:05"},
        {run(Run::Status::running, 1065 - 3700), true, true, "1:01:40"},
        {run(Run::Status::succeeded, 1000, 1065), false, false, "1:05"},
        {run(Run::Status::failed, 1000, 1000 + 4504), false, false, "75:04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed.toStdString());
        RunTail card(c.run, {}, {}, {});
        card.setClock([] { return 1065.0; });
        card.show();
        EXPECT_EQ(card.showsUsage(), c.strip);
        EXPECT_EQ(card.ticking(), c.ticking);
        EXPECT_EQ(RunHeading::elapsedText(c.run, 1065), c.elapsed);
        // Without the strip the height is 167. The strip adds its own height and 1 more, so a
        // running card is taller than a queued one.
        EXPECT_EQ(card.sizeHint().height(),
                  30 + 1 + 136 + (c.strip ? 1 + static_cast<int>(UsageStrip::height) : 0));
        EXPECT_EQ(card.toolTip(), "Open run 7");
        // Hiding has to stop the clock even for a run that has not ended.
        card.hide();
        EXPECT_FALSE(card.ticking());
    }
}

TEST(RunCard, MeterCaptionGivesWayToItsValue)
{
    // In the narrowest side panel a column is about 70 points wide: "MEMORY" and "6.4 GB" do
    // not both fit, and the caption is the one cut, never drawn under the value.
    const QFontMetricsF valueMetrics(monospacedFont(11));
    struct Case {
        Meter meter;
        QString value;
        double width;
        bool whole;
    };
    // Width alone does not decide: at 72 the short "12%" leaves its caption whole, while at 90 the
    // longer "1023.9 MB" still cuts one.
    const Case cases[] = {
        {Meter::memory, "6.4 GB", 110, true},    {Meter::cpu, "198%", 110, true},
        {Meter::memory, "6.4 GB", 72, false},    {Meter::gpu, "12%", 72, true},
        {Meter::memory, "1023.9 MB", 90, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Meters::label(c.meter).toStdString() << " at " << c.width);
        const QString caption = UsageStrip::shownCaption(c.meter, c.value, c.width);
        EXPECT_EQ(caption == Meters::label(c.meter), c.whole) << caption.toStdString();
        // The measure means something only if this font matches the one the caption is fitted
        // with. The spacing counts: 0.6 for each character is 3.6 over "MEMORY".
        QFont font = monospacedFont(9);
        font.setWeight(QFont::Medium);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        const double used = QFontMetricsF(font).horizontalAdvance(caption) + 6 +
                            valueMetrics.horizontalAdvance(c.value);
        // 16 of the width stay free, so at 72 the caption, the gap of 6 and the value share 56.
        EXPECT_LE(used, c.width - 16);
    }
}

TEST(RunCard, NarrowHeadingElidesTheStatusBeforeTheClock)
{
    // A card in the narrowest side panel has about 150 points after the run's number; the
    // clock ran into the expand glyph there.
    const QFontMetricsF metrics(monospacedFont(11));
    const QString status = "succeeded, exit 0";
    const QString clock = "0:00";
    // Rooms are derived from measured text, so the cases hold whatever font the machine supplies.
    // The 8 is the gap between status and clock.
    const double whole = metrics.horizontalAdvance(status) + 8 + metrics.horizontalAdvance(clock);
    struct Case {
        const char* name;
        double room;
        bool statusWhole, clockWhole;
    };
    const Case cases[] = {
        {"room for both", whole + 1, true, true},
        {"short by a little", whole - 10, false, true},
        {"room for the clock alone", metrics.horizontalAdvance(clock) + 8, false, true},
        {"not even for the clock", metrics.horizontalAdvance(clock) - 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [shownStatus, shownClock] =
            RunHeading::fittedHeading(status, clock, metrics, c.room);
        EXPECT_EQ(shownStatus == status, c.statusWhole) << shownStatus.toStdString();
        EXPECT_EQ(shownClock == clock, c.clockWhole) << shownClock.toStdString();
        // In the last case the room is 4 less than the clock alone, so a fit that includes the gap
        // is not asked for.
        if (c.room >= metrics.horizontalAdvance(clock) + 8) {
            EXPECT_LE(metrics.horizontalAdvance(shownStatus) + 8 +
                          metrics.horizontalAdvance(shownClock),
                      c.room);
        }
    }
    // The expand glyph keeps its 10 points and 4 more.
    EXPECT_DOUBLE_EQ(RunHeading::headingRoom(QRectF(0, 0, 200, 30), 50, true), 200 - 14 - 50);
    // Without the glyph nothing is held back: 150 remain, against 136 with it.
    EXPECT_DOUBLE_EQ(RunHeading::headingRoom(QRectF(0, 0, 200, 30), 50, false), 200 - 50);
}

TEST(RunCard, OnePressRunsTheAction)
{
    int pressed = 0;
    RunTail card(run(Run::Status::running), lines(3), {}, [&] { ++pressed; });
    // The card needs its full height for the click at y = 60 to land on it, below the heading's
    // 30.
    card.resize(300, card.sizeHint().height());
    card.show();
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(40, 60));
    // The click is a press and a release, and the two together must run the action once.
    EXPECT_EQ(pressed, 1);
}

TEST(RunCard, FollowsTheAppearanceWhileShown)
{
    std::vector<ExperimentTree::Usage> usage;
    for (int i = 0; i < 30; ++i)
        usage.push_back({double(i), 0.5 + (i % 10) / 10.0, 1ull << 30, 0.4, 3});
    expectFollowsTheAppearance([&] {
        auto card = std::make_unique<RunTail>(run(Run::Status::running), lines(12), usage,
                                              std::function<void()>{});
        // With the time fixed, the elapsed text cannot change while the appearance does.
        card->setClock([] { return 1065.0; });
        card->resize(330, card->sizeHint().height());
        return card;
    });
}

TEST(RunCard, PicturesInBothAppearances)
{
    std::vector<ExperimentTree::Usage> usage;
    // The first value climbs from 0.5 to 1.4 and starts again every ten samples. Every seventh
    // sample, from 0 to 56, lacks the optional value, which puts nine gaps in the series.
    for (int i = 0; i < 60; ++i)
        usage.push_back({double(i), 0.5 + (i % 10) / 10.0, 1ull << 30,
                         i % 7 ? 0.4 : std::optional<double>(), 3});
    std::vector<RunLog::Line> log = lines(12);
    // Of 12 lines the card shows indices 4 to 11, so both altered lines are in the picture: one
    // with a time where the others have none, and an empty one at the very end.
    log[10].at = 100;
    log[11].text = "";
    grabInBothAppearances("run-card", [&](QWidget& sheet, Appearance) {
        // The sheet is the card's parent and deletes it, so the bare pointer is not freed here.
        auto* card = new RunTail(run(Run::Status::running), log, usage, {}, &sheet);
        card->setClock([] { return 1065.0; });
        card->resize(330, card->sizeHint().height());
        sheet.resize(330, card->sizeHint().height());
    });
}

} // namespace
} // namespace tollin
