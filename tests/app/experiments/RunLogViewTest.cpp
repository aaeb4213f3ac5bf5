#include "RunLogView.h"

#include "Palette.h"
#include "Time.h"
#include "Typography.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace tollin {
namespace {

RunLog::Line lineOf(std::optional<std::int64_t> number, std::string text,
                    std::optional<double> at = std::nullopt)
{
    return RunLog::Line{number, at, std::move(text)};
}

// Lines first..last, numbered, timed one second apart, each "line <n>".
std::vector<RunLog::Line> window(std::int64_t first, std::int64_t last)
{
    std::vector<RunLog::Line> lines;
    for (std::int64_t n = first; n <= last; ++n)
        lines.push_back(lineOf(n, "line " + std::to_string(n), 800000000.0 + double(n)));
    return lines;
}

TEST(LogWidths, FollowTheLastNumberTheTimesAndTheFirstLongestText)
{
    const QFont font = monospacedFont(12);
    auto w = [&](const QString& text) { return textWidth(text, font); };
    const double time = w("00:00:00.000");
    struct Case {
        const char* name;
        std::vector<RunLog::Line> lines;
        double number;
        double time;
        QString longest;
    };
    const std::vector<Case> table = {
        {"empty", {}, w("00"), 0, ""},
        {"last is 7", {lineOf(6, "a"), lineOf(7, "bb")}, w("00"), 0, "bb"},
        {"last is 12345", {lineOf(12345, "x", 1)}, w("00000"), time, "x"},
        {"last has no number", {lineOf(12345, "x"), lineOf(std::nullopt, "y")}, w("00"), 0, "x"},
        {"only some timed", {lineOf(1, "abc"), lineOf(2, "d", 5)}, w("00"), time, "abc"},
        // Equal UTF-16 lengths: the first is measured though the later one draws wider.
        {"equal lengths", {lineOf(1, "ab"), lineOf(2, "\uff37\uff37")}, w("00"), 0, "ab"},
        // A character outside the BMP is two units, so it outranks one of one unit.
        {"surrogates count two", {lineOf(1, "a"), lineOf(2, "\U0001F600")}, w("00"), 0,
         QString::fromUtf8("\U0001F600")},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const LogWidths widths = LogWidths::measure(c.lines, font);
        EXPECT_EQ(widths.number, c.number);
        EXPECT_EQ(widths.time, c.time);
        const double timeTerm = c.time > 0 ? c.time + 12 : 0;
        EXPECT_EQ(widths.row, c.number + 24 + timeTerm + w(c.longest) + 20);
    }
    EXPECT_EQ(textWidth("", font), 1);

    // The advances read from UTF-8 in place agree with those of the same text as a QString.
    const TextAdvances advances(font);
    for (const char* text : {"step 10 | loss 2.4", "a\tb\t\tc", "\uff37\uff37 wide",
                             "\U0001F600 face", "caf\u00e9"}) {
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(advances.width(std::string_view(text)),
                         advances.width(QString::fromUtf8(text)));
    }
}

TEST(LogTimes, HelpTellsTheLocalAndTheUTCStampInTwoZones)
{
    // 2026-12-14 08:05:03.007 UTC, seconds since 2001.
    const double at = since2001FromUnix(1797235503.007);
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone utc = QTimeZone::utc();
    struct Case {
        QTimeZone zone;
        QString help;
    };
    const std::vector<Case> table = {
        {berlin, "Europe/Berlin  Mon 14 Dec 2026 09:05:03.007 +01:00\n"
                 "UTC  Mon 14 Dec 2026 08:05:03.007 +00:00"},
        {utc, "UTC  Mon 14 Dec 2026 08:05:03.007 +00:00"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.zone.id().toStdString());
        EXPECT_EQ(timeHelp(at, c.zone, c.zone), c.help);
    }
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$")
                    .match(rowClockText(at))
                    .hasMatch());
    EXPECT_TRUE(rowClockText(at).startsWith(clockText(at)));
    // The row clock writes its digits by hand: as the formatter would, in the zone of the
    // process, for times on both sides of a second, an hour and a day.
    for (const double t : {at, at + 0.999, at + 3600 * 15.5, at - 86400 * 200 + 0.5}) {
        const auto ms = qint64(std::floor(unixFromSince2001(t) * 1000));
        EXPECT_EQ(rowClockText(t),
                  QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone())
                      .toString("HH:mm:ss.zzz"));
    }
}

TEST(LogTimes, TheRowClockFollowsEveryChangeOfTheZonesOffset)
{
    // Each zone's changes of one year, walked in 7-minute steps from two hours before each to
    // two hours after, forwards and backwards: a clock that keeps one offset too long shows
    // 02:13 for 02:43 on Lord Howe, whose clocks move half an hour on the half hour of UTC.
    struct Case {
        const char* zone;
        int year;
    };
    const std::vector<Case> table = {
        {"Australia/Lord_Howe", 2026}, // +10:30 / +11:00
        {"America/St_Johns", 2026},    // -03:30 / -02:30
        {"Australia/Adelaide", 2026},  // +09:30 / +10:30
        {"Europe/Berlin", 2026},
        {"America/Sao_Paulo", 2018},   // its summer time ended in 2019
    };
    const auto utc = [](int year) {
        return QDateTime(QDate(year, 1, 1), QTime(0, 0), QTimeZone::utc());
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.zone);
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid());
        const QTimeZone::OffsetDataList changes = zone.transitions(utc(c.year), utc(c.year + 1));
        ASSERT_EQ(changes.size(), 2);
        std::vector<qint64> walk;
        for (const QTimeZone::OffsetData& change : changes) {
            const qint64 at = change.atUtc.toMSecsSinceEpoch();
            for (qint64 ms = at - 7'200'000; ms <= at + 7'200'000; ms += 7 * 60'000)
                walk.push_back(ms);
            walk.insert(walk.end(), {at - 1, at, at + 1}); // the change's own instant
        }
        RowClock clock(zone);
        for (int pass = 0; pass < 2; ++pass) {
            for (const qint64 ms : walk) {
                SCOPED_TRACE(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                                 .toString(Qt::ISODate)
                                 .toStdString());
                EXPECT_EQ(clock.text(since2001FromUnix(double(ms) / 1000)).toStdString(),
                          QDateTime::fromMSecsSinceEpoch(ms, zone)
                              .toString("HH:mm:ss.zzz")
                              .toStdString());
            }
            std::reverse(walk.begin(), walk.end());
        }
        // The farthest times a stamp may hold, 100 million days either side of 1970.
        for (const qint64 ms : {8'640'000'000'000'000, -8'640'000'000'000'000})
            EXPECT_EQ(clock.text(since2001FromUnix(double(ms) / 1000)).toStdString(),
                      QDateTime::fromMSecsSinceEpoch(ms, zone)
                          .toString("HH:mm:ss.zzz")
                          .toStdString());
    }
}

TEST(SidewaysScroll, TellsOnlyChangesAndNeverGoesBelowZero)
{
    SidewaysScroll scroll;
    int told = 0;
    QObject::connect(&scroll, &SidewaysScroll::xChanged, [&] { ++told; });
    scroll.setX(0);
    scroll.setX(-8); // an overscroll past the left edge
    EXPECT_EQ(told, 0);
    scroll.setX(30);
    scroll.setX(30);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(scroll.x(), 30);
}

struct Shown {
    SidewaysScroll sideways;
    RunLogView view{&sideways};
    Shown(int width, int height)
    {
        view.resize(width, height);
        view.show();
        QApplication::processEvents();
    }
};

TEST(RunLogView, GutterStaysAtTheLeftEdgeWhileTheTextScrollsUnderIt)
{
    Shown shown(300, 200);
    std::vector<RunLog::Line> lines = window(1, 3);
    lines[1].text = std::string(500, 'x');
    shown.view.setLines(lines);
    QApplication::processEvents();
    QScrollBar* bar = shown.view.horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The list reaches the long row's end plus its trailing padding.
    const double gutter = shown.view.gutterWidth(lines[1]);
    EXPECT_GE(bar->maximum() + shown.view.viewport()->width(),
              int(gutter + TextAdvances(shown.view.codeFont()).width(QString(500, 'x')) + 20));

    const int y = int(shown.view.rowTop(1)) + RunLogView::rowHeight / 2;
    const int ruleX = int(gutter) - 1;
    auto pixel = [&](int x) { return shown.view.viewport()->grab().toImage().pixelColor(x, y); };
    EXPECT_NE(pixel(ruleX), Palette::line()); // no rule at offset 0

    bar->setValue(200);
    EXPECT_EQ(shown.sideways.x(), 200);
    EXPECT_EQ(pixel(ruleX), Palette::line());
    // Behind the number, the gutter's surface hides the text that passed under it.
    EXPECT_EQ(pixel(2), Palette::surface());
    // Pulled back to the left edge, the rule goes.
    bar->setValue(0);
    EXPECT_EQ(shown.sideways.x(), 0);
    EXPECT_NE(pixel(ruleX), Palette::line());
}

// The view holds its own lines, or reads lines held elsewhere that change in place (the tree's)
// before it is told.
TEST(RunLogView, AppendingKeepsTheBottomAtTheBottomAndAScrolledUpViewWhereItWas)
{
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "owned");
        Shown shown(300, 200);
        std::vector<RunLog::Line> held;
        auto show = [&](std::int64_t first, std::int64_t last) {
            if (!inPlace)
                return shown.view.setLines(window(first, last));
            held = window(first, last);
            shown.view.showLines(held);
        };
        show(1, 200);
        QScrollBar* bar = shown.view.verticalScrollBar();
        EXPECT_TRUE(shown.view.isAtBottom());
        // The window moves on by 10: at the bottom, the view follows the newest line.
        show(11, 210);
        EXPECT_TRUE(shown.view.isAtBottom());
        EXPECT_EQ(*shown.view.rowAt({100, shown.view.viewport()->height() - 20}), 199u);

        // Scrolled up: the line at the top stays at the top though the oldest lines went.
        bar->setValue(1000 + 5);
        const std::size_t top = *shown.view.rowAt({100, 1});
        const std::int64_t number = *shown.view.lines()[top].number;
        const double offset = shown.view.rowTop(top);
        show(31, 230);
        const std::size_t after = *shown.view.rowAt({100, 1});
        EXPECT_EQ(*shown.view.lines()[after].number, number);
        EXPECT_EQ(shown.view.rowTop(after), offset);
        EXPECT_FALSE(shown.view.isAtBottom());
    }
}

// The glyphs a row keeps from frame to frame never outlive its line: whatever lines a view was
// shown before, it draws the same pixels as a new view of the same lines.
TEST(RunLogView, KeptGlyphsFollowEveryChangeOfTheLines)
{
    Shown shown(300, 200);
    auto same = [&](const std::vector<RunLog::Line>& lines) {
        shown.view.setLines(lines);
        Shown fresh(300, 200);
        fresh.view.setLines(lines);
        return shown.view.viewport()->grab().toImage() == fresh.view.viewport()->grab().toImage();
    };
    std::vector<RunLog::Line> lines = window(1, 4);
    EXPECT_TRUE(same(lines));
    lines[2].text = "other text, same number";
    EXPECT_TRUE(same(lines));
    lines[3].text += " and more"; // the newest line grew
    EXPECT_TRUE(same(lines));
    lines[1].at = *lines[1].at + 3600; // another time
    EXPECT_TRUE(same(lines));
    EXPECT_TRUE(same(window(3, 6))); // moved on by two
    EXPECT_TRUE(same(window(98, 101))); // the number column widens
}

// The view counts each line once as it comes; its widths stay those of a fresh measure as the
// window moves, the longest line leaves, a longer one comes and the newest line grows.
TEST(RunLogView, WidthsFollowTheMovingWindowAsAFreshMeasure)
{
    Shown shown(300, 200);
    std::vector<RunLog::Line> held = window(95, 99);
    held[1].text = std::string(300, 'w');
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        shown.view.showLines(held);
        EXPECT_EQ(shown.view.widths(), LogWidths::measure(held, shown.view.codeFont()));
    };
    check("first");
    held.erase(held.begin());
    held.push_back(lineOf(100, "x\ty", 5)); // three digits now
    check("moved on");
    held.erase(held.begin());
    check("the longest left");
    held.back().text += std::string(400, 'z');
    check("the newest grew");
    held.push_back(lineOf(std::nullopt, "")); // no number: the column falls back to two zeros
    check("unnumbered");
    shown.view.setCodeFont(monospacedFont(15));
    check("another font");
}

TEST(RunLogView, ShortLogSitsAtTheBottomAndEmptyLogSaysSo)
{
    Shown shown(300, 400);
    shown.view.setLines({});
    // "Nothing yet." takes the row 14 above the bottom.
    EXPECT_EQ(shown.view.rowTop(0), 400 - 14 - RunLogView::rowHeight);
    shown.view.setLines(window(1, 2));
    EXPECT_EQ(shown.view.rowTop(1), 400 - 14 - RunLogView::rowHeight);
    EXPECT_EQ(shown.view.verticalScrollBar()->maximum(), 0);
}

TEST(RunLogView, WidestDrawnRowWidensTheSidewaysExtent)
{
    // The longest text by units is "x" * 12; the tabbed line is shorter but draws far wider.
    Shown shown(200, 200);
    shown.view.setLines({lineOf(1, std::string(12, 'x')), lineOf(2, "\t\t\t\t\t\ty")});
    const double measured = shown.view.widths().row;
    shown.view.viewport()->repaint();
    QApplication::processEvents();
    const double tabbed =
        shown.view.gutterWidth(shown.view.lines()[1]) +
        TextAdvances(shown.view.codeFont()).width(QString("\t\t\t\t\t\ty")) + 20;
    ASSERT_GT(tabbed, measured);
    EXPECT_GE(shown.view.horizontalScrollBar()->maximum() + shown.view.viewport()->width(),
              int(tabbed));

    // Once that row is no longer held (the window moved on, another run's log came), the list
    // is no wider than the rows it holds: no scrolling sideways into blank space.
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "no lines" : "short lines");
        shown.view.setLines({lineOf(1, std::string(12, 'x')), lineOf(2, "\t\t\t\t\t\ty")});
        shown.view.viewport()->repaint();
        QApplication::processEvents();
        ASSERT_GT(shown.view.horizontalScrollBar()->maximum(), 0);
        shown.view.setLines(empty ? std::vector<RunLog::Line>{} : window(3, 4));
        shown.view.viewport()->repaint();
        QApplication::processEvents();
        EXPECT_EQ(shown.view.contentWidth(),
                  std::max(double(shown.view.viewport()->width()), shown.view.widths().row));
        EXPECT_EQ(
            shown.view.horizontalScrollBar()->maximum(),
            std::max(0, int(std::ceil(shown.view.widths().row)) - shown.view.viewport()->width()));
    }
}

// A program's text may hold a Unicode line separator (text samples of a data set, JSON written
// without escapes). It takes no room, like any character of no width, and the rest of its line
// is drawn after it; a copy gives it back as written.
TEST(RunLogView, ALineSeparatorDrawsAsACharacterOfNoWidth)
{
    auto drawn = [](const std::string& text) {
        Shown shown(400, 100);
        shown.view.setLines({lineOf(1, text)});
        shown.view.viewport()->repaint();
        return shown.view.viewport()->grab().toImage();
    };
    for (const std::string& tail : {std::string(), std::string(5000, 'a')}) {
        SCOPED_TRACE(tail.size());
        EXPECT_EQ(drawn("abc\u2028XYZ" + tail), drawn("abc\u200bXYZ" + tail));
    }

    Shown shown(400, 100);
    shown.view.setLines({lineOf(1, "abc\u2028XYZ")});
    shown.view.setFocus();
    QTest::keyClick(&shown.view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(shown.view.selectedText(), QString::fromUtf8("abc\u2028XYZ"));
}

// Where a drag goes and what Ctrl+C then copies: by character, across lines, in either
// direction, past a line's end and the list's ends, and while scrolled sideways.
TEST(RunLogView, DragPicksTextByCharacterAndCopiesExactlyThat)
{
    Shown shown(320, 300);
    std::vector<RunLog::Line> lines = window(1, 3);
    lines[1].text = "caf\u00e9 \u2192 ok";  // bytes of two and three, one character each
    lines[2].text = std::string(60, 'a') + "TAIL" + std::string(40, 'b');
    lines.push_back(lineOf(4, "untimed")); // a shorter gutter: no time column
    shown.view.setLines(lines);
    QWidget* port = shown.view.viewport();
    const TextAdvances advances(shown.view.codeFont());
    // A point just right of the boundary before `characters` characters of a row's text.
    auto at = [&](std::size_t row, int characters) {
        const QString text = QString::fromStdString(lines[row].text).left(characters);
        const double x = shown.view.gutterWidth(lines[row]) -
                         shown.view.horizontalScrollBar()->value() + advances.width(text) + 1;
        return QPoint(int(x), int(shown.view.rowTop(row)) + RunLogView::rowHeight / 2);
    };
    const int gutterX = 6;
    const int below = int(shown.view.rowTop(3)) + 2 * RunLogView::rowHeight;
    struct Case {
        const char* name;
        int sideways;
        std::function<QPoint()> from, to;
        QString copied;
    };
    const std::vector<Case> table = {
        {"within a line", 0, [&] { return at(0, 2); }, [&] { return at(0, 6); }, "ne 1"},
        {"across lines", 0, [&] { return at(0, 5); }, [&] { return at(1, 4); },
         QString::fromUtf8("1\ncaf\u00e9")},
        {"backwards", 0, [&] { return at(1, 6); }, [&] { return at(0, 4); },
         QString::fromUtf8(" 1\ncaf\u00e9 \u2192")},
        {"past a line's end", 0, [&] { return at(0, 3); },
         [&] { return QPoint(300, at(0, 0).y()); }, "e 1"},
        {"into the gutter", 0, [&] { return at(1, 2); },
         [&] { return QPoint(gutterX, at(3, 0).y()); },
         QString::fromUtf8("f\u00e9 \u2192 ok\n") + QString::fromStdString(lines[2].text) + "\n"},
        {"below the last line", 0, [&] { return at(3, 2); }, [&] { return QPoint(40, below); },
         "timed"},
        {"above the first line", 0, [&] { return at(0, 4); }, [&] { return QPoint(200, -30); },
         "line"},
        {"scrolled sideways", 300, [&] { return at(2, 60); }, [&] { return at(2, 64); }, "TAIL"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        shown.view.horizontalScrollBar()->setValue(c.sideways);
        ASSERT_EQ(shown.view.horizontalScrollBar()->value(), c.sideways);
        QApplication::clipboard()->clear();
        QTest::mousePress(port, Qt::LeftButton, {}, c.from());
        QTest::mouseMove(port, c.to());
        QTest::mouseRelease(port, Qt::LeftButton, {}, c.to());
        EXPECT_EQ(shown.view.selectedText(), c.copied);
        QTest::keyClick(&shown.view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
    }
}

// A drag held past the bottom edge scrolls the log to its end, the pick following to the last
// line's end, farther out faster; back inside it stops, above it scrolls up, and letting go,
// new lines dropping the pick or the log going away end it.
TEST(RunLogView, DragHeldPastAnEdgeScrollsAndPicksAlong)
{
    Shown shown(320, 200);
    shown.view.setLines(window(1, 200));
    QScrollBar* bar = shown.view.verticalScrollBar();
    bar->setValue(0);
    QWidget* port = shown.view.viewport();
    const EdgeScroll& edge = shown.view.edgeScroll();
    const TextAdvances advances(shown.view.codeFont());
    const QPoint start(int(shown.view.gutterWidth(shown.view.lines()[1]) +
                           advances.width(QString("line ")) + 1),
                       int(shown.view.rowTop(1)) + RunLogView::rowHeight / 2);
    EXPECT_LT(EdgeScroll::step(1), EdgeScroll::step(30));
    EXPECT_LT(EdgeScroll::step(30), EdgeScroll::step(300));

    QTest::mousePress(port, Qt::LeftButton, {}, start);
    QTest::mouseMove(port, QPoint(100, port->height() + 480));
    EXPECT_TRUE(edge.isScrolling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edge.isScrolling(); }, 10000));
    EXPECT_EQ(bar->value(), bar->maximum());
    const QString copied = shown.view.selectedText();
    EXPECT_TRUE(copied.startsWith("2\nline 3\nline 4\n")) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith("line 199\nline 200")) << copied.toStdString();
    EXPECT_EQ(copied.count('\n'), 198);

    QTest::mouseMove(port, QPoint(100, 100));
    EXPECT_FALSE(edge.isScrolling());
    QTest::mouseMove(port, QPoint(100, -90));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() < bar->maximum() - 300; }, 10000));
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(100, -90));
    EXPECT_FALSE(edge.isScrolling());
    const int left = bar->value();
    const QString picked = shown.view.selectedText();
    QTest::qWait(3 * EdgeScroll::interval);
    EXPECT_EQ(bar->value(), left);
    EXPECT_EQ(shown.view.selectedText(), picked);
    EXPECT_TRUE(picked.startsWith("2\nline 3")) << picked.toStdString();

    // New lines push the pick's start out of the window while it scrolls up: the pick is
    // dropped, and the scrolling ends with it rather than run on to the top.
    bar->setValue(bar->maximum());
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(start.x(), 100));
    QTest::mouseMove(port, QPoint(100, -90));
    EXPECT_TRUE(edge.isScrolling());
    shown.view.setLines(window(300, 499));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !edge.isScrolling(); }, 2000));
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(shown.view.selectedText(), "");
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(100, -90));

    // Held out while the log is hidden: it stops rather than scroll what nobody sees.
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint(start.x(), 100));
    QTest::mouseMove(port, QPoint(100, -90));
    EXPECT_TRUE(edge.isScrolling());
    shown.view.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !edge.isScrolling(); }, 2000));
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint(100, -90));
}

TEST(RunLogView, ClicksAndKeysPickAsTextDoes)
{
    Shown shown(400, 200);
    std::vector<RunLog::Line> lines = window(1, 3);
    lines[1].text = "loss=2.41 step_12";
    shown.view.setLines(lines);
    QWidget* port = shown.view.viewport();
    const TextAdvances advances(shown.view.codeFont());
    auto at = [&](std::size_t row, int characters) {
        const QString text = QString::fromStdString(lines[row].text).left(characters);
        const double x = shown.view.gutterWidth(lines[row]) + advances.width(text) + 1;
        return QPoint(int(x), int(shown.view.rowTop(row)) + RunLogView::rowHeight / 2);
    };

    // Shift+click moves the far end of the pick there is.
    QTest::mouseClick(port, Qt::LeftButton, {}, at(0, 5));
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, at(1, 4));
    EXPECT_EQ(shown.view.selectedText(), "1\nloss");
    // A double click picks the word under it; underscores and digits belong to words.
    QTest::mouseDClick(port, Qt::LeftButton, {}, at(1, 12));
    EXPECT_EQ(shown.view.selectedText(), "step_12");
    QTest::mouseDClick(port, Qt::LeftButton, {}, at(1, 4));
    EXPECT_EQ(shown.view.selectedText(), "=");
    // A click alone picks nothing to copy, and Ctrl+C then leaves the clipboard alone.
    QApplication::clipboard()->setText("kept");
    QTest::mouseClick(port, Qt::LeftButton, {}, at(2, 2));
    EXPECT_EQ(shown.view.selectedText(), "");
    QTest::keyClick(&shown.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "kept");
    // Ctrl+A picks every line's text, and none of the numbers or times.
    QTest::keyClick(&shown.view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(shown.view.selectedText(), "line 1\nloss=2.41 step_12\nline 3");
    // A press on the number or the time picks nothing, and a drag from there neither.
    for (const int x : {4, int(shown.view.gutterWidth(lines[2])) - 4}) {
        QTest::mousePress(port, Qt::LeftButton, {}, QPoint(x, at(2, 0).y()));
        QTest::mouseMove(port, at(2, 5));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(2, 5));
        EXPECT_EQ(shown.view.selectedText(), "");
    }
}

// New lines move the window: a pick follows its lines, and goes when one of its ends left.
TEST(RunLogView, PickFollowsItsLinesAsTheWindowMoves)
{
    Shown shown(400, 200);
    shown.view.setLines(window(1, 5));
    QWidget* port = shown.view.viewport();
    const QPoint third(int(shown.view.gutterWidth(shown.view.lines()[2])) + 2,
                       int(shown.view.rowTop(2)) + RunLogView::rowHeight / 2);
    QTest::mouseClick(port, Qt::LeftButton, {}, third);
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier,
                      {third.x() + 400, third.y() + RunLogView::rowHeight});
    ASSERT_EQ(shown.view.selectedText(), "line 3\nline 4");
    shown.view.setLines(window(3, 8));
    EXPECT_EQ(shown.view.selectedText(), "line 3\nline 4");
    shown.view.setLines(window(4, 9));
    EXPECT_EQ(shown.view.selectedText(), "");
}

// The window of a log full of progress bars often begins inside one, whose latest state comes
// first, without a number (the tail cannot know it). The numbered lines after it still tell how
// far the window moved: a scrolled-up view keeps the line it shows, and a pick its text.
TEST(RunLogView, AWindowThatBeginsWithAnUnnumberedLineStillFollowsItsLines)
{
    struct Case {
        const char* name;
        bool cutBefore;
        bool cutAfter;
    } cases[] = {
        {"cut before", true, false},
        {"cut after", false, true},
        {"cut both times", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = [](std::int64_t first, std::int64_t last, bool cut) {
            std::vector<RunLog::Line> held = window(first, last);
            if (cut)
                held.insert(held.begin(), lineOf(std::nullopt, "100%|#####| 9/9"));
            return held;
        };
        Shown shown(400, 200);
        shown.view.setLines(lines(1, 200, c.cutBefore));
        QScrollBar* bar = shown.view.verticalScrollBar();
        bar->setValue(1000 + 5);
        const std::size_t top = *shown.view.rowAt({100, 1});
        const std::int64_t number = *shown.view.lines()[top].number;
        const double offset = shown.view.rowTop(top);
        QWidget* port = shown.view.viewport();
        const QPoint first(int(shown.view.gutterWidth(shown.view.lines()[top])) + 2,
                           int(shown.view.rowTop(top)) + RunLogView::rowHeight / 2);
        QTest::mouseClick(port, Qt::LeftButton, {}, first);
        QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier,
                          {first.x() + 400, first.y() + RunLogView::rowHeight});
        const QString picked = shown.view.selectedText();
        ASSERT_EQ(picked, QString("line %1\nline %2").arg(number).arg(number + 1));

        shown.view.setLines(lines(21, 220, c.cutAfter));
        const std::size_t after = *shown.view.rowAt({100, 1});
        EXPECT_EQ(shown.view.lines()[after].number, number);
        EXPECT_EQ(shown.view.rowTop(after), offset);
        EXPECT_EQ(shown.view.selectedText(), picked);
    }
}

} // namespace
} // namespace tollin
