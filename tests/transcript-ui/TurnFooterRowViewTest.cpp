#include "TurnFooterRowView.h"

#include "DrawnColours.h"
#include "DurationText.h"
#include "EndTimeText.h"
#include "Motion.h"
#include "PulseClock.h"
#include "TemporaryFolder.h"
#include "TranscriptColumn.h"
#include "WorkingRowView.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace tollin {
namespace {

const Typography& typography()
{
    static const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    return typography;
}

// 2026-03-14 15:04:00 UTC in seconds since 2001.
constexpr double march14 = 795193440;

TEST(EndTimeText, ShowsTheTimeTodayAndTheDateOtherwiseInTheLocaleAndZone)
{
    struct Case {
        const char* name;
        double endedAt;
        double now;
        const char* locale;
        const char* zone; // empty: the process's, set through TZ
        const char* text;
        const char* tz;
    };
    const Case cases[] = {
        {"today, English", march14, march14 + 600, "en_US", "UTC", "3:04\u202fPM"},
        {"today, German", march14, march14 + 600, "de_DE", "UTC", "15:04"},
        {"yesterday, English", march14, march14 + 86400, "en_US", "UTC", "Mar 14, 3:04\u202fPM"},
        {"yesterday, German", march14, march14 + 86400, "de_DE", "UTC", "14. März, 15:04"},
        // Today in UTC, but in Tokyo it ended at 00:04 on the next day, which is not today there
        // when now is 23:00 UTC (08:00 next day in Tokyo): both are the 15th there.
        {"same day in the zone", march14, march14 + 7 * 3600, "en_GB", "Asia/Tokyo", "00:04"},
        {"the day before in the zone", march14 - 3600, march14 + 7 * 3600, "en_GB", "Asia/Tokyo",
         "14 Mar, 23:04"},
        // The process's zone is the C library's local time, which every other clock of the
        // desktop shows, also where TZ holds a rule rather than a zone's name.
        {"the process's zone", march14, march14 + 60, "en_GB", "", "00:04", "Asia/Tokyo"},
        {"a rule with summer time", march14, march14 + 60, "en_GB", "", "16:04",
         "CET-1CEST,M3.5.0,M10.5.0/3"},
        {"a fixed offset", march14, march14 + 60, "en_GB", "", "20:34", "<+0530>-5:30"},
        // 00:04 UTC on the 15th is 19:04 on the 14th five hours west, still today at 20:04.
        {"today by the rule", march14 + 9 * 3600, march14 + 10 * 3600, "en_GB", "", "19:04",
         "<-05>5"},
        {"yesterday by the rule", march14 + 9 * 3600, march14 + 34 * 3600, "en_GB", "",
         "14 Mar, 19:04", "<-05>5"},
    };
    for (const Case& c : cases) {
        std::optional<test::ScopedEnvironment> tz;
        if (c.tz)
            tz.emplace("TZ", c.tz);
        EXPECT_EQ(endTimeText(c.endedAt, c.now, c.locale, c.zone), c.text) << c.name;
    }
}

// Times follow the locale the environment names for them, the way the C library picks it, not
// the language of messages: English text with a German clock reads 15:04.
TEST(EndTimeText, TakesTheProcesssLocaleForTimesFromTheEnvironment)
{
    struct Case {
        const char* name;
        const char* lcAll;
        const char* lcTime;
        const char* lang;
        const char* today;
        const char* yesterday;
    };
    const Case cases[] = {
        {"German times, English text", nullptr, "de_DE.UTF-8", "en_US.UTF-8", "15:04",
         "14. März, 15:04"},
        {"American times, German text", nullptr, "en_US.UTF-8", "de_DE.UTF-8", "3:04\u202fPM",
         "Mar 14, 3:04\u202fPM"},
        {"everything overridden", "en_GB.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "15:04",
         "14 Mar, 15:04"},
        {"an empty variable counts as unset", "", "", "de_DE.UTF-8", "15:04", "14. März, 15:04"},
        {"the C locale", nullptr, "C.UTF-8", "de_DE.UTF-8", "3:04\u202fPM", "Mar 14, 3:04\u202fPM"},
    };
    for (const Case& c : cases) {
        const test::ScopedEnvironment all("LC_ALL", c.lcAll);
        const test::ScopedEnvironment time("LC_TIME", c.lcTime);
        const test::ScopedEnvironment lang("LANG", c.lang);
        EXPECT_EQ(endTimeText(march14, march14 + 600, {}, "UTC"), c.today) << c.name;
        EXPECT_EQ(endTimeText(march14, march14 + 86400, {}, "UTC"), c.yesterday) << c.name;
    }
}

TEST(TurnFooterRowView, ReadsLengthAndEndAndCopiesTheAnswer)
{
    const std::pair<std::int64_t, const char*> durations[] = {
        {-3, "-3s"},   {0, "0s"},         {59, "59s"},     {60, "1m 0s"},
        {65, "1m 5s"}, {3599, "59m 59s"}, {3600, "1h 0m"}, {3725, "1h 2m"},
    };
    TurnFooterRowView footer(typography());
    footer.now = [] { return march14 + 60; };
    footer.locale = "en_US";
    footer.timeZone = "UTC";
    for (const auto& [seconds, text] : durations) {
        footer.configure(seconds, march14, "answer");
        EXPECT_EQ(footer.labelText(),
                  QString::fromUtf8(text) + QString::fromUtf8(" · 3:04\u202fPM"))
            << seconds;
    }

    footer.configure(5, march14, "");
    EXPECT_TRUE(footer.copyButton().isHidden());
    EXPECT_EQ(footer.copyButton().toolTip(), "Copy");
    EXPECT_EQ(footer.copyButton().accessibleName(), "Copy the answer");

    footer.configure(5, march14, "The answer.");
    EXPECT_FALSE(footer.copyButton().isHidden());
    footer.copyText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "The answer.");
    EXPECT_TRUE(footer.showsCheckmark());
    // A second copy a moment later keeps the checkmark 1.5 seconds from itself.
    QTest::qWait(300);
    footer.copyText();
    EXPECT_GT(footer.copiedReset().remainingTime(), 1300);
    EXPECT_TRUE(footer.showsCheckmark());
    QTRY_VERIFY_WITH_TIMEOUT(!footer.showsCheckmark(), 5000);

    // A reused footer never keeps a checkmark.
    footer.copyText();
    footer.configure(7, march14, "Another.");
    EXPECT_FALSE(footer.showsCheckmark());
    EXPECT_FALSE(footer.copiedReset().isActive());
}

// The label is drawn in the faint colour of the appearance the footer is given, whatever the
// process's palette says and whatever background role its parent has.
TEST(TurnFooterRowView, TakesItsFaintColourFromTheAppearanceItIsGiven)
{
    ASSERT_EQ(currentAppearance(), Appearance::light);
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const QColor faint = AssetCatalogue::application().resolvedColor("Faint", appearance);
        // Inside a parent like the table's viewport: a palette of its own, and Base as the
        // background role, which makes a label's default text role Text.
        const QColor paper = appearance == Appearance::light ? Qt::white : Qt::black;
        QWidget parent;
        drawn::makeViewport(parent, paper, {640, 34});
        auto* footer = new TurnFooterRowView(typography(), appearance, &parent);
        footer->configure(57, march14, "answer");
        footer->resize(640, 34);
        parent.show();
        EXPECT_EQ(footer->labelColor(), faint);
        // The label's text is drawn in the faint colour: its pixel farthest from the paper has
        // that colour, where text in another colour would reach further.
        const QImage image = parent.grab(footer->labelGeometry()).toImage();
        const QColor farthest = drawn::farthestFrom(image, paper);
        const int closest = drawn::distance(farthest, faint);
        EXPECT_LT(closest, 12) << (appearance == Appearance::light ? "light" : "dark");
    }
}

// The dots are drawn in the colours of the appearance the row is given, under a process of the
// other appearance.
TEST(WorkingRowView, DrawsItsDotsInTheAppearanceItIsGiven)
{
    const AssetCatalogue& catalogue = AssetCatalogue::application();
    Motion::shared().setReduced(true); // the dots stand still, at full strength
    using Phase = TranscriptActivity::Phase;
    struct Case {
        Appearance appearance;
        Phase phase;
        const char* colour;
    };
    for (const Case& c : {Case{Appearance::light, Phase::working, "Live"},
                          Case{Appearance::light, Phase::waiting, "Faint"},
                          Case{Appearance::dark, Phase::working, "Live"},
                          Case{Appearance::dark, Phase::waiting, "Faint"}}) {
        drawn::ProcessAppearance process(drawn::other(c.appearance));
        const QColor paper = catalogue.resolvedColor("Paper", c.appearance);
        QWidget parent;
        drawn::makeViewport(parent, paper, {640, 34});
        auto* row = new WorkingRowView(typography().muted, c.appearance, &parent);
        row->resize(640, 34);
        row->configure({c.phase, row->now()});
        parent.show();
        // The three dots, and none of the label after them.
        const QRect dots(int(TranscriptColumn::of(640).left), 12, 20, 10);
        const QColor farthest = drawn::farthestFrom(parent.grab(dots).toImage(), paper);
        EXPECT_LT(drawn::distance(farthest, catalogue.resolvedColor(c.colour, c.appearance)), 12)
            << (c.appearance == Appearance::light ? "light " : "dark ") << c.colour;
    }
    Motion::shared().setReduced(false);
}

TEST(WorkingRowView, CountsWholeSecondsFromTheStart)
{
    double clock = 1000;
    WorkingRowView row(typography().muted);
    row.now = [&] { return clock; };
    row.resize(640, 34);
    row.show();

    struct Case {
        TranscriptActivity::Phase phase;
        double since;
        double now;
        const char* label;
    };
    const Case cases[] = {
        {TranscriptActivity::Phase::starting, 1100, 1000, "Starting · 0s"}, // in the future
        {TranscriptActivity::Phase::working, 1000, 1000.9, "Working · 0s"},
        {TranscriptActivity::Phase::working, 935, 1000, "Working · 1m 5s"},
        {TranscriptActivity::Phase::waiting, 0, 3725, "Waiting for you · 1h 2m"},
    };
    for (const Case& c : cases) {
        clock = c.now;
        row.configure({c.phase, c.since});
        EXPECT_EQ(row.labelText(), QString::fromUtf8(c.label));
        EXPECT_EQ(row.accessibleName(), row.labelText());
        EXPECT_TRUE(row.ticker().isActive());
    }
    // A screen reader meets it as one line of text that reads the phase and the time.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), row.labelText());

    // A start in the future: the first tick comes one second after it, not before.
    clock = 1000;
    row.configure({TranscriptActivity::Phase::starting, 1010});
    EXPECT_GT(row.ticker().remainingTime(), 10900);
    // One 40 days ahead, further than a timer reaches at once (24.8 days), is waited for too,
    // not ticked again at once for ever.
    row.configure({TranscriptActivity::Phase::starting, 1000 + 40 * 86400.0});
    EXPECT_EQ(row.labelText(), QString::fromUtf8("Starting · 0s"));
    EXPECT_GT(row.ticker().remainingTime(), 24 * 86400 * 1000);
    row.configure({TranscriptActivity::Phase::starting, 1010});
    // The same activity again leaves the clock alone even though time has passed.
    clock = 1020;
    row.configure({TranscriptActivity::Phase::starting, 1010});
    EXPECT_EQ(row.labelText(), QString::fromUtf8("Starting · 0s"));
    // Whole seconds from the start: 2.3 seconds in, the next tick is 0.7 seconds away.
    clock = 1002.3;
    row.configure({TranscriptActivity::Phase::working, 1000});
    EXPECT_EQ(row.labelText(), QString::fromUtf8("Working · 2s"));
    EXPECT_NEAR(row.ticker().remainingTime(), 700, 60);

    // Out of the window the ticker stops; back in, it shows the time at once.
    row.hide();
    EXPECT_FALSE(row.ticker().isActive());
    clock = 1010.5;
    row.show();
    EXPECT_EQ(row.labelText(), QString::fromUtf8("Working · 10s"));
    EXPECT_TRUE(row.ticker().isActive());
}

TEST(WorkingRowView, PulsesInTheLiveColourAndStandsStillWhileWaiting)
{
    const AssetCatalogue& catalogue = AssetCatalogue::application();
    Motion::shared().setReduced(false);
    WorkingRowView row(typography().muted);
    row.resize(640, 34);
    row.show();
    row.configure({TranscriptActivity::Phase::working, row.now()});
    EXPECT_TRUE(row.pulses());
    EXPECT_TRUE(PulseClock::shared().isRunning());
    EXPECT_EQ(row.dotColor(), catalogue.resolvedColor("Live"));

    Motion::shared().setReduced(true);
    EXPECT_FALSE(PulseClock::shared().isRunning());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(row.dotOpacity(i), 1.0);
    Motion::shared().setReduced(false);
    EXPECT_TRUE(PulseClock::shared().isRunning());

    row.configure({TranscriptActivity::Phase::waiting, row.now()});
    EXPECT_FALSE(row.pulses());
    EXPECT_FALSE(PulseClock::shared().isRunning());
    EXPECT_EQ(row.dotColor(), catalogue.resolvedColor("Faint"));
    EXPECT_TRUE(row.ticker().isActive());
}

} // namespace
} // namespace tollin
