/*
 * Checks how a single tool call's row and the row for a run of calls turn tool data into title,
 * icon, status dot, hover text and accessible name, and when the pulse of a live dot runs. Each
 * test builds a view directly, gives it a size, calls configure and reads the result back through
 * the view's accessors. The run tests pass a ToolRun together with the item list it describes,
 * both made by small helpers. Motion and PulseClock are shared across the process, so a test that
 * changes motion settings has to put them back for the tests after it.
 */
#include "ToolRowView.h"
#include "ToolRunRowView.h"

#include "Motion.h"
#include "PulseClock.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// Built on the first call, so inside a running test rather than during static initialisation, and
// kept until the program ends, which lets every row refer to the same object.
const Typography& typography()
{
    static const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    return typography;
}

using Status = std::optional<ToolCallStatus>;

TEST(ToolRowView, ShowsStatusLabelAndTooltipByTheToolsState)
{
    struct Case {
        const char* name;
        TranscriptItem::Tool tool;
        int width;
        ToolStatusDot::State dot;
        QString label;
        QString shown; // empty: cut in the middle
        QString hover;
    };
    const std::string longTitle = "grep -rn 'something rather long' src/transcript-ui/"
                                  "MessageRowView.cpp src/transcript-ui/RowText.cpp";
    const QString longText = QString::fromStdString(longTitle);
    const Case cases[] = {
        {"no status", {"Read file.txt", ToolKind::read, std::nullopt}, 640,
         ToolStatusDot::State::none, "Read file.txt", "Read file.txt", ""},
        {"completed", {"Read file.txt", ToolKind::read, ToolCallStatus::completed}, 640,
         ToolStatusDot::State::none, "Read file.txt, done", "Read file.txt", ""},
        {"pending", {"ls", ToolKind::execute, ToolCallStatus::pending}, 640,
         ToolStatusDot::State::live, "ls, pending", "ls", ""},
        {"running", {"ls", ToolKind::execute, ToolCallStatus::inProgress}, 640,
         ToolStatusDot::State::live, "ls, running", "ls", ""},
        {"failed", {"ls", ToolKind::execute, ToolCallStatus::failed}, 640,
         ToolStatusDot::State::failed, "ls, failed", "ls", ""},
        {"a cut title shows itself on hover", {longTitle, ToolKind::execute, std::nullopt}, 260,
         ToolStatusDot::State::none, longText, "", longText},
        {"a command of several lines shows all of it",
         {"make build\nmake test", ToolKind::execute, std::nullopt}, 640,
         ToolStatusDot::State::none, QString::fromUtf8("make build · 1 more line"),
         QString::fromUtf8("make build · 1 more line"), "make build\nmake test"},
    };
    for (const Case& c : cases) {
        // A new row for each case, so no dot, title or hover text can carry over from the case
        // before.
        ToolRowView view(typography());
        view.resize(c.width, 26);
        view.configure(c.tool);
        EXPECT_EQ(view.dot().state(), c.dot) << c.name;
        EXPECT_EQ(view.dot().isHidden(), c.dot == ToolStatusDot::State::none) << c.name;
        // Completion is told by the accessible name alone: "completed" has the same title and the
        // same absent dot as "no status", and differs by ", done".
        EXPECT_EQ(view.accessibleName(), c.label) << c.name;
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(view.shownTitle(), c.shown) << c.name;
        } else {
            // Where the cut falls depends on the font's metrics, so only the ellipsis is checked,
            // not the exact text.
            EXPECT_TRUE(view.shownTitle().contains(QChar(0x2026))) << c.name;
        }
        // Empty when the row already shows the whole title. The hover text is the full original,
        // so the two-line command comes back with its line break instead of the "1 more line"
        // summary.
        EXPECT_EQ(view.hoverText(), c.hover) << c.name;
    }

    ToolRowView lab(typography());
    lab.configure({"ls"});
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&lab)->role(), QAccessible::StaticText);
}

// A title far longer than any column is cut in its middle as the whole title would be, whatever
// characters stand at its ends, at every width of the column.
TEST(ToolRowView, AHugeTitleIsCutAsTheWholeTitleWouldBe)
{
    QString letters;
    for (int i = 0; i < 30000; ++i)
        letters += QChar(u'a' + i % 26);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5"); // one surrogate pair
    QString pairs;
    for (int i = 0; i < 8000; ++i)
        pairs += emoji;
    // With 1023 letters in front, the first pair takes units 1023 and 1024, so a cut after 1024
    // units would split it; the same holds counted from the end. With 1024 letters the cut falls
    // exactly between a letter and a pair.
    const QString titles[] = {
        letters,
        pairs,
        QStringLiteral("start ") + letters + QStringLiteral(" end"),
        // Pairs that straddle where a long title's ends are taken, from either end.
        letters.left(1023) + pairs + letters.left(1023),
        letters.left(1024) + pairs + letters.left(1024),
    };
    for (const QString& title : titles) {
        for (const int width : {200, 500, 840, 2000}) {
            ToolRowView view(typography());
            view.resize(width, 26);
            view.configure(title, title, ToolIcon(), std::nullopt);
            // The expected text comes from Qt eliding the entire title at the row's own title
            // width. The font has to be the one the row draws with, mono at 12, or the two cuts
            // would differ.
            const QString whole = QFontMetricsF(fontWithSize(typography().mono, 12))
                                      .elidedText(title, Qt::ElideMiddle, view.titleRect().width());
            EXPECT_EQ(view.shownTitle(), whole) << title.size() << " at " << width;
            EXPECT_EQ(view.hoverText(), title) << title.size() << " at " << width;
        }
    }
}

// A hover lays out no more than the start of a title of megabytes (a here-document that writes a
// data file took seconds at every hover): up to its last whole line within 64 Ki characters
// where it has one, else up to the limit, then an ellipsis.
TEST(ToolRowView, AToolTipOfAHugeTitleShowsItsStart)
{
    constexpr qsizetype limit = 64 * 1024;
    std::string heredoc = "cat > data.csv <<'EOF'\n";
    // Each line has at least 44 characters, so 20000 of them come to over 880000, far beyond the
    // limit of 65536.
    for (int i = 0; i < 20000; ++i)
        heredoc += "0.123456,0.654321,0.111111,0.222222,label_" + std::to_string(i) + "\n";
    heredoc += "EOF";
    const QString lines = QString::fromStdString(heredoc);
    const QString letters(3 * limit, QLatin1Char('a'));
    const QString fire = QString::fromUtf8("\xF0\x9F\x94\xA5"); // one surrogate pair
    // The pair takes units 65535 and 65536, so cutting at 65536 would keep only half of it. The
    // expected text drops the whole pair and ends one unit short of the limit.
    const QString straddling = letters.left(limit - 1) + fire + letters.left(10);
    // 16384 repeats of five characters make 81920. The last line feed below 65536 is at 5 × 13106
    // + 4 = 65534, and the carriage return before it stays in the expected text.
    const QString crlf = QStringLiteral("dir\r\n").repeated(limit / 4);
    struct Case {
        const char* name;
        QString title;
        QString hover;
    } cases[] = {
        {"lines", lines, lines.left(lines.lastIndexOf(QLatin1Char('\n'), limit - 1)) + "\n\u2026"},
        {"one line", letters, letters.left(limit) + QStringLiteral("\u2026")},
        {"a pair across the limit", straddling, letters.left(limit - 1) + QStringLiteral("\u2026")},
        // The line feeds stand at 5k + 4; the last one before the limit at 65534.
        {"carriage returns", crlf, crlf.left(65534) + QStringLiteral("\n\u2026")},
        {"just within the limit", letters.left(limit), letters.left(limit)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRowView view(typography());
        view.resize(640, 26);
        view.configure(TranscriptItem::Tool{c.title.toStdString(), ToolKind::execute});
        const QString hover = view.hoverText();
        // The two units above the limit leave room for the added line feed and ellipsis.
        EXPECT_LE(hover.size(), limit + 2);
        EXPECT_EQ(hover, c.hover);
    }
}

TEST(ToolRowView, LaysOutInTheTranscriptColumn)
{
    ToolRowView view(typography());
    // A failed call shows its dot, which the title's right end is measured from: the dot starts at
    // 153 and the title stops 12 before it, at 141.
    view.configure("ls", "ls", ToolIcon::ofKind(ToolKind::execute), ToolCallStatus::failed);
    view.resize(180, 26);
    view.show();
    EXPECT_EQ(view.iconRect(), QRectF(40, 5, 16, 16));
    EXPECT_EQ(view.dot().geometry(), QRect(153, 9, 7, 7));
    EXPECT_EQ(view.titleRect().left(), 64);
    EXPECT_EQ(view.titleRect().right(), 153 - 12);
}

// Ids restart at t0 in every list, so two lists made here share their ids.
std::vector<TranscriptItem> tools(std::vector<TranscriptItem::Tool> list)
{
    std::vector<TranscriptItem> items;
    for (size_t i = 0; i < list.size(); ++i)
        items.emplace_back("t" + std::to_string(i), list[i]);
    return items;
}

// A run holds a start index and one revision per item, not the items themselves, so configure must
// be given the same list the run was made from.
ToolRun runOf(const std::vector<TranscriptItem>& items, bool expanded = false)
{
    ToolRun run;
    run.first = 0;
    for (const auto& item : items)
        run.revisions.push_back(item.revision);
    run.expanded = expanded;
    return run;
}

TEST(ToolRunRowView, ShowsCountIconsAndStatusAndHidesIconsItNoLongerNeeds)
{
    const auto five = tools({{"Read a", ToolKind::read}, {"Edit a", ToolKind::edit},
                             {"rm a", ToolKind::delete_}, {"grep a", ToolKind::search},
                             {"curl a", ToolKind::fetch, ToolCallStatus::inProgress}});
    // Four calls, the first and last both of kind execute, for which three icons are expected. The
    // one failed call decides the dot.
    const auto three = tools({{"ls", ToolKind::execute, ToolCallStatus::completed},
                              {"mcp__tollin__run_experiment", std::nullopt,
                               ToolCallStatus::failed},
                              {"Note", ToolKind::other}, {"pwd", ToolKind::execute}});
    ToolRunRowView view(typography());
    view.resize(640, 26);
    view.show();
    view.configure(runOf(five), five);
    EXPECT_EQ(view.summary(), "5 tool calls");
    EXPECT_EQ(view.accessibleName(), "5 tool calls");
    EXPECT_EQ(view.iconViews().size(), 5u);
    EXPECT_EQ(view.dot().state(), ToolStatusDot::State::live);

    view.configure(runOf(three), three);
    EXPECT_EQ(view.summary(), "4 tool calls");
    EXPECT_EQ(view.dot().state(), ToolStatusDot::State::failed);
    // The icon views made for the five calls are kept and the spare ones hidden, so the count
    // stays at five. It is asserted because the loop below indexes up to 4.
    ASSERT_EQ(view.iconViews().size(), 5u);
    // Icons start 10 after the summary text and repeat every 20, which is 16 of icon and 4 of gap.
    // Each position is rounded by itself, so a fractional start does not add up along the row.
    const double first = view.summaryRect().right() + 10;
    for (int i = 0; i < 5; ++i) {
        const QLabel* icon = view.iconViews()[size_t(i)];
        EXPECT_EQ(icon->isHidden(), i >= 3) << i;
        if (i < 3) {
            EXPECT_EQ(icon->geometry(), QRect(int(std::round(first + i * 20)), 5, 16, 16)) << i;
        }
    }
}

TEST(ToolRunRowView, TogglesTurnsItsChevronAndFollowsTheHover)
{
    const auto items = tools({{"ls", ToolKind::execute}, {"pwd", ToolKind::execute}});
    ToolRunRowView view(typography());
    view.resize(640, 26);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    int toggles = 0;
    view.onToggle = [&] { ++toggles; };
    view.configure(runOf(items), items);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(300, 13));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    // A press through the accessibility interface has to reach the same callback as the mouse
    // click, which gives two toggles in all.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(toggles, 2);
    // The row only reports the toggle; its expanded state changes when configure hands it a run
    // that says so.
    EXPECT_FALSE(accessible->state().expanded);

    // The same run opened on screen turns its chevron; another run shows its turn at once.
    Motion::shared().setReduced(false);
    view.configure(runOf(items, true), items);
    EXPECT_TRUE(view.isTurning());
    EXPECT_TRUE(accessible->state().expanded);
    QTRY_COMPARE(view.chevronAngle(), 90.0);
    const auto other = tools({{"a", ToolKind::read}, {"b", ToolKind::read}});
    // Both lists start at t0, so the ids get a prefix (xt0, xt1); otherwise the row would take
    // this for the run it already shows and turn its chevron.
    std::vector<TranscriptItem> renamed;
    for (const auto& item : other)
        renamed.emplace_back("x" + item.id(), item.kind);
    view.configure(runOf(renamed, false), renamed);
    EXPECT_FALSE(view.isTurning());
    EXPECT_EQ(view.chevronAngle(), 0.0);
    Motion::shared().setReduced(true);
    view.configure(runOf(renamed, true), renamed);
    EXPECT_FALSE(view.isTurning());
    EXPECT_EQ(view.chevronAngle(), 90.0);
    Motion::shared().setReduced(false);

    // Hover: ink while the pointer is over the row, muted after, and after reuse.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(&view, &enter);
    EXPECT_EQ(view.color(), typography().ink);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(view.color(), typography().muted);
    // No leave event follows this enter, so prepareForReuse itself has to clear the hover, and
    // with it the callback, which refers to a local of this test.
    QApplication::sendEvent(&view, &enter);
    view.prepareForReuse();
    EXPECT_EQ(view.color(), typography().muted);
    EXPECT_FALSE(view.onToggle);
}

TEST(PulseClock, RunsOnlyForAShownLiveDotWhileMotionIsAllowed)
{
    PulseClock& clock = PulseClock::shared();
    Motion::shared().setReduced(false);
    Motion::shared().setFrozen(false);
    // The clock is shared, so the checks below mean something only if no live dot from elsewhere
    // is already keeping it running.
    ASSERT_FALSE(clock.isRunning());

    ToolRowView view(typography());
    view.resize(640, 26);
    view.configure("ls", "ls", ToolIcon::ofKind(ToolKind::execute), ToolCallStatus::completed);
    view.show();
    EXPECT_FALSE(clock.isRunning()); // nothing live
    view.configure("ls", "ls", ToolIcon::ofKind(ToolKind::execute), ToolCallStatus::pending);
    EXPECT_TRUE(clock.isRunning());

    // Reduced motion at run time stops the pulse and draws the dot steady, and back.
    Motion::shared().setReduced(true);
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(view.dot().opacity(), 1.0);
    Motion::shared().setReduced(false);
    EXPECT_TRUE(clock.isRunning());

    // The screenshot mode freezes it the same way.
    Motion::shared().setFrozen(true);
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(view.dot().opacity(), 1.0);
    Motion::shared().setFrozen(false);

    view.hide();
    EXPECT_FALSE(clock.isRunning());
    view.show();
    EXPECT_TRUE(clock.isRunning());
    // A failed dot is still shown but is not live, so it does not keep the clock running.
    view.configure("ls", "ls", ToolIcon::ofKind(ToolKind::execute), ToolCallStatus::failed);
    EXPECT_FALSE(clock.isRunning());

    // The shape of one pulse: full at the start of the cycle, lowest half-way, full again.
    EXPECT_DOUBLE_EQ(PulseClock::opacityAt(0, 0.9, 0.35), 1.0);
    // One half of the pulse lasts 0.9 here and the lowest opacity is 0.35, so the full cycle ends
    // at 1.8, where a tiny tolerance allows for floating-point rounding.
    EXPECT_DOUBLE_EQ(PulseClock::opacityAt(0.9, 0.9, 0.35), 0.35);
    EXPECT_NEAR(PulseClock::opacityAt(1.8, 0.9, 0.35), 1.0, 1e-9);
}

} // namespace
} // namespace tollin
