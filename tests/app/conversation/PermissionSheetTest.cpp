#include "PermissionSheet.h"

#include "Asks.h"
#include "Grabs.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tollin {
namespace {

using namespace std::chrono_literals;

PermissionOption option(const char* id, const char* kind, const char* name = nullptr)
{
    return PermissionOption{id, name ? name : std::string("Option ") + id,
                            PermissionOptionKind(kind)};
}

RequestPermissionParams request(std::vector<PermissionOption> options,
                                std::string toolCallId = "call-1",
                                std::optional<std::string> title = "Run the tests")
{
    ToolCallUpdate call;
    call.toolCallId = std::move(toolCallId);
    call.title = std::move(title);
    return RequestPermissionParams{"s1", call, std::move(options)};
}

std::vector<std::string> ids(const std::vector<PermissionOption>& options)
{
    std::vector<std::string> result;
    for (const PermissionOption& o : options)
        result.push_back(o.optionId);
    return result;
}

std::string said(const PermissionOutcome& outcome)
{
    return outcome.isCancelled() ? "cancelled" : *outcome.optionId();
}

// A sheet over a plain window, with every answer it gives.
struct Sheet {
    explicit Sheet(RequestPermissionParams params, std::chrono::milliseconds delay = 10min)
    {
        host.resize(700, 500);
        test::showActive(host);
        sheet = std::make_unique<PermissionSheet>(
            "Claude Code", std::move(params),
            [this](PermissionOutcome outcome) { answers.push_back(said(outcome)); }, &host,
            delay);
        sheet->open();
        test::showActive(*sheet);
    }

    void press(Qt::Key key, bool repeat = false) { test::press(*sheet, key, {}, repeat); }

    QWidget host;
    std::unique_ptr<PermissionSheet> sheet;
    std::vector<std::string> answers;
};

TEST(PermissionSheet, OrdersAllowAnswersLastOnTheRightAndPicksTheKeys)
{
    struct Case {
        const char* name;
        std::vector<PermissionOption> options;
        std::vector<std::string> leftToRight;
        std::optional<std::string> returnKey;
        std::optional<std::string> escapeKey;
    };
    const Case cases[] = {
        {"all four kinds",
         {option("A", "allow_once"), option("B", "allow_always"), option("C", "reject_once"),
          option("D", "reject_always")},
         {"D", "C", "B", "A"},
         "A",
         "C"},
        {"no allow once",
         {option("B", "allow_always"), option("C", "reject_once")},
         {"C", "B"},
         std::nullopt,
         "C"},
        {"no reject once",
         {option("A", "allow_once"), option("D", "reject_always")},
         {"D", "A"},
         "A",
         std::nullopt},
        {"two allow once",
         {option("A1", "allow_once"), option("A2", "allow_once"), option("C", "reject_once")},
         {"C", "A2", "A1"},
         "A1",
         "C"},
        {"an unknown kind stays with the others",
         {option("A", "allow_once"), option("W", "ask_me_later"), option("C", "reject_once")},
         {"C", "W", "A"},
         "A",
         "C"},
        {"allow sent last",
         {option("C", "reject_once"), option("W", "ask_me_later"), option("B", "allow_always"),
          option("A", "allow_once")},
         {"W", "C", "A", "B"},
         "A",
         "C"},
        {"no options", {}, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PermissionSheet::defaultOptionId(c.options), c.returnKey);
        EXPECT_EQ(PermissionSheet::cancelOptionId(c.options), c.escapeKey);
        std::vector<std::string> reversed = c.leftToRight;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(ids(PermissionSheet::orderedOptions(c.options)), reversed);

        // As laid out: left to right on screen, only the Return answer prominent.
        Sheet shown(request(c.options));
        std::vector<QPushButton*> buttons = shown.sheet->buttons();
        std::sort(buttons.begin(), buttons.end(),
                  [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
        std::vector<std::string> onScreen;
        for (QPushButton* button : buttons) {
            onScreen.push_back(button->objectName().toStdString());
            EXPECT_FALSE(button->autoDefault());
            EXPECT_FALSE(button->isDefault());
        }
        EXPECT_EQ(onScreen, c.leftToRight);
        QPushButton* prominent = shown.sheet->defaultButton();
        EXPECT_EQ(prominent ? std::optional(prominent->objectName().toStdString()) : std::nullopt,
                  c.returnKey);
        if (!buttons.empty()) { // the buttons sit at the trailing edge
            EXPECT_EQ(buttons.back()->geometry().right() + 1, shown.sheet->width() - 20);
        }
    }
}

// The agent's names may be long, and its answers many: every button stays whole inside the
// sheet, apart from the others, a name cut short keeps its beginning and is whole in its
// tooltip, and each button still answers with its own option.
TEST(PermissionSheet, LongNamesAndManyAnswersStayInsideTheSheet)
{
    const std::string tail(160, 'x');
    const std::string always = "Always allow " + tail;
    struct Case {
        const char* name;
        std::vector<PermissionOption> options;
    };
    const Case cases[] = {
        {"one long name",
         {option("A", "allow_once", "Allow"), option("B", "allow_always", always.c_str()),
          option("C", "reject_once", "Reject")}},
        {"the Return answer long",
         {option("A", "allow_once", always.c_str()), option("C", "reject_once", "Reject")}},
        {"every name long",
         {option("A", "allow_once", always.c_str()), option("B", "allow_always", always.c_str()),
          option("C", "reject_once", always.c_str()),
          option("D", "reject_always", always.c_str())}},
        {"many short answers",
         {option("A1", "allow_once", "Allow this"), option("A2", "allow_once", "Allow that"),
          option("B", "allow_always", "Always allow"), option("W", "ask_later", "Ask me later"),
          option("C", "reject_once", "Reject this"), option("D", "reject_always", "Never")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet shown(request(c.options));
        ASSERT_EQ(shown.sheet->width(), 440);
        std::vector<QPushButton*> buttons = shown.sheet->buttons();
        ASSERT_EQ(buttons.size(), c.options.size());
        EXPECT_TRUE(
            saveGrab(*shown.sheet, QString("permission-sheet-%1").arg(c.name).replace(' ', '-')));
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const QRect place = buttons[i]->geometry();
            EXPECT_TRUE(buttons[i]->isVisible()) << i;
            EXPECT_GE(place.left(), 20) << i;
            EXPECT_LE(place.right() + 1, shown.sheet->width() - 20) << i;
            EXPECT_LE(place.bottom() + 1, shown.sheet->height() - 20) << i;
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_FALSE(place.intersects(buttons[j]->geometry())) << i << " " << j;
        }
        for (const PermissionOption& o : c.options) {
            QPushButton* button = nullptr;
            for (QPushButton* b : buttons)
                if (b->objectName().toStdString() == o.optionId)
                    button = b;
            ASSERT_TRUE(button) << o.optionId;
            const QString whole = QString::fromStdString(o.name);
            if (button->text() != whole) {
                ASSERT_GT(button->text().size(), 12) << o.optionId;
                EXPECT_EQ(button->toolTip(), whole) << o.optionId;
                EXPECT_TRUE(whole.startsWith(button->text().chopped(1))) << o.optionId;
            }
        }
        // Stacked, the Return answer is on top.
        if (QPushButton* prominent = shown.sheet->defaultButton())
            for (QPushButton* b : buttons)
                EXPECT_GE(b->y(), prominent->y());
        QPushButton* first = shown.sheet->findChild<QPushButton*>(
            QString::fromStdString(c.options.front().optionId));
        ASSERT_TRUE(first);
        QTest::mouseClick(first, Qt::LeftButton);
        EXPECT_EQ(shown.answers, std::vector<std::string>{c.options.front().optionId});
    }
}

// The box that shows the tool call, found by the text it holds.
QPlainTextEdit* toolBox(PermissionSheet& sheet, const std::string& text)
{
    for (QPlainTextEdit* box : sheet.findChildren<QPlainTextEdit*>())
        if (box->toPlainText() == QString::fromStdString(text))
            return box;
    return nullptr;
}

// Whether the end of a line of a block of the box's text is in the box's view; by default the
// block's widest line.
bool lineEndInView(QPlainTextEdit& box, const QTextBlock& block, int number = -1)
{
    QTextLayout* lines = block.layout();
    if (number < 0) {
        number = 0;
        for (int i = 1; i < lines->lineCount(); ++i)
            if (lines->lineAt(i).naturalTextWidth() > lines->lineAt(number).naturalTextWidth())
                number = i;
    }
    const qreal top = box.cursorRect(QTextCursor(block)).top() - lines->lineAt(0).y();
    const QRectF line = lines->lineAt(number).naturalTextRect().translated(
        -box.horizontalScrollBar()->value(), top);
    const QRectF view(box.viewport()->rect());
    return line.right() > 0 && line.right() <= view.right() && line.top() >= 0 &&
           line.bottom() <= view.bottom();
}

// A long command (a script the agent wants to run) scrolls inside its box: the sheet stays
// within the screen and its answers stay in view below the command, which is kept whole.
TEST(PermissionSheet, ALongCommandScrollsAndTheAnswersStayInView)
{
    std::string script;
    for (int line = 0; line < 300; ++line)
        script += "echo step " + std::to_string(line) + "\n";
    for (const std::string& title : {std::string("python train.py"), script}) {
        SCOPED_TRACE(title.size());
        Sheet shown(
            request({option("A", "allow_once"), option("C", "reject_once")}, "call-1", title));
        const int screen = shown.sheet->screen()->availableGeometry().height();
        EXPECT_TRUE(
            saveGrab(*shown.sheet, QString("permission-sheet-command-%1").arg(title.size())));
        EXPECT_LE(shown.sheet->height(), std::min(screen, 500));
        QPlainTextEdit* tool = toolBox(*shown.sheet, title);
        ASSERT_TRUE(tool);
        const QRect box(tool->mapTo(shown.sheet.get(), QPoint()), tool->size());
        for (QPushButton* button : shown.sheet->buttons()) {
            EXPECT_TRUE(button->isVisible());
            EXPECT_GE(button->y(), box.bottom());
            EXPECT_LE(button->geometry().bottom() + 1, shown.sheet->height() - 20);
        }
        // A short command is shown whole, without scrolling.
        if (title.size() < 100) {
            EXPECT_EQ(tool->verticalScrollBar()->maximum(), 0);
            EXPECT_TRUE(lineEndInView(*tool, tool->document()->lastBlock()));
        }
        QTest::mouseClick(shown.sheet->buttons().front(), Qt::LeftButton);
        EXPECT_EQ(shown.answers, std::vector<std::string>{"C"});
    }
}

// An agent's command often holds a word wider than the sheet: a path into a virtual
// environment, a script's long snake_case name, a URL. The command stays whole and selectable,
// so such a word is not broken: the box scrolls sideways to it instead. No part of the command
// may lie past the box's edges where the person could neither read nor scroll to what they
// allow, and the box is as tall as the command's lines and the bar.
TEST(PermissionSheet, ALongWordInTheCommandCanBeScrolledTo)
{
    const std::string word =
        "/home/researcher/" + std::string(300, 'a') + "/nanochat_base_train_depth20.py";
    for (const std::string& title :
         {"python " + word + " --depth=20", word, "rm -rf " + word + "\n" + "ls " + word}) {
        SCOPED_TRACE(title.size());
        Sheet shown(
            request({option("A", "allow_once"), option("C", "reject_once")}, "call-1", title));
        EXPECT_EQ(shown.sheet->width(), 440);
        EXPECT_TRUE(
            saveGrab(*shown.sheet, QString("permission-sheet-long-word-%1").arg(title.size())));
        QPlainTextEdit* tool = toolBox(*shown.sheet, title);
        ASSERT_TRUE(tool);
        const QWidget* viewport = tool->viewport();
        EXPECT_TRUE(tool->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(tool->verticalScrollBar()->isVisible());
        EXPECT_EQ(tool->verticalScrollBar()->maximum(), 0);
        // Scrolled sideways to its end, the end of each line's widest part is in view.
        tool->horizontalScrollBar()->setValue(tool->horizontalScrollBar()->maximum());
        for (QTextBlock block = tool->document()->firstBlock(); block.isValid();
             block = block.next())
            EXPECT_TRUE(lineEndInView(*tool, block)) << block.blockNumber();
        const QRect box(tool->mapTo(shown.sheet.get(), QPoint()), tool->size());
        EXPECT_LE(box.right() + 1, shown.sheet->width() - 20);
        for (QPushButton* button : shown.sheet->buttons()) {
            EXPECT_GE(button->y(), box.bottom());
            EXPECT_LE(button->geometry().right() + 1, shown.sheet->width() - 20);
            EXPECT_LE(button->geometry().bottom() + 1, shown.sheet->height() - 20);
        }
    }
}

// A tool call of a megabyte: a here-document that writes a data file, or one line with no
// break at all. The sheet shows it whole, not cut, and the person can scroll to its last line
// and the end of that line; the sheet stays the size of a long command's.
TEST(PermissionSheet, AMegabyteCommandIsWholeAndItsEndCanBeScrolledTo)
{
    std::string hereDocument = "cat > data/points.csv <<'EOF'\n";
    for (int row = 0; hereDocument.size() < (1u << 20); ++row)
        hereDocument += std::to_string(row) + "," + std::to_string(row * 7 % 1000) + "\n";
    hereDocument += "EOF";
    std::string oneLine = "echo ";
    while (oneLine.size() < (1u << 20))
        oneLine += "0123456789abcdef";
    oneLine += "-the-end";
    for (const std::string& title : {hereDocument, oneLine}) {
        SCOPED_TRACE(title.substr(0, 20));
        Sheet shown(
            request({option("A", "allow_once"), option("C", "reject_once")}, "call-1", title));
        EXPECT_LE(shown.sheet->height(), 500);
        QPlainTextEdit* tool = toolBox(*shown.sheet, title);
        ASSERT_TRUE(tool);
        for (QScrollBar* bar : {tool->verticalScrollBar(), tool->horizontalScrollBar()})
            bar->setValue(bar->maximum());
        const QTextBlock last = tool->document()->lastBlock();
        const int lastLine = last.layout()->lineCount() - 1;
        EXPECT_TRUE(lineEndInView(*tool, last, lastLine));
        // The last line is the one drawn at the bottom of the box.
        const QPoint bottom(tool->viewport()->width() / 2, tool->viewport()->height() - 11);
        EXPECT_GE(tool->cursorForPosition(bottom).position(),
                  last.position() + last.layout()->lineAt(lastLine).textStart());
        // A word of a megabyte is broken at the box's edge rather than drawn whole across
        // millions of pixels; copied, it is still one word.
        if (title == oneLine)
            EXPECT_EQ(tool->horizontalScrollBar()->maximum(), 0);
        for (QPushButton* button : shown.sheet->buttons())
            EXPECT_LE(button->geometry().bottom() + 1, shown.sheet->height() - 20);
    }
}

TEST(PermissionSheet, ToolBoxNamesLabToolsAndKeepsOtherTitlesWhole)
{
    ToolCallUpdate call;
    call.toolCallId = "toolu_01";
    EXPECT_EQ(PermissionSheet::toolText(call), "toolu_01");
    call.title = "git status\ngit diff";
    EXPECT_EQ(PermissionSheet::toolText(call), "git status\ngit diff");
    call.title = "mcp__tollin__run_experiment";
    EXPECT_NE(PermissionSheet::toolText(call), "mcp__tollin__run_experiment");
    EXPECT_FALSE(PermissionSheet::toolText(call).isEmpty());
    call.title = "run_experiment";
    EXPECT_EQ(PermissionSheet::toolText(call), "run_experiment");
}

TEST(PermissionSheet, KeysReturnAnswersOnlyOnceArmed)
{
    Sheet shown(request({option("A", "allow_once"), option("C", "reject_once")}), 300ms);
    EXPECT_FALSE(shown.sheet->armed());
    shown.press(Qt::Key_Return);
    shown.press(Qt::Key_Enter);
    EXPECT_TRUE(shown.answers.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.sheet->armed(); }, 5000));
    shown.press(Qt::Key_Return);
    EXPECT_EQ(shown.answers, std::vector<std::string>{"A"});
    // One answer per request, whatever follows.
    shown.press(Qt::Key_Return);
    shown.press(Qt::Key_Escape);
    shown.sheet->defaultButton()->click();
    EXPECT_EQ(shown.answers, std::vector<std::string>{"A"});

    // The next request of the same tool call stays armed; another call waits again.
    shown.sheet->setRequest(request({option("A", "allow_once")}, "call-1"));
    EXPECT_TRUE(shown.sheet->armed());
    shown.press(Qt::Key_Enter);
    EXPECT_EQ(shown.answers, (std::vector<std::string>{"A", "A"}));
    shown.sheet->setRequest(request({option("A2", "allow_once")}, "call-2"));
    EXPECT_FALSE(shown.sheet->armed());
    shown.press(Qt::Key_Return);
    EXPECT_EQ(shown.answers.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.sheet->armed(); }, 5000));
    // A held key repeats nothing.
    shown.press(Qt::Key_Return, true);
    EXPECT_EQ(shown.answers.size(), 2u);
    shown.press(Qt::Key_Return);
    EXPECT_EQ(shown.answers, (std::vector<std::string>{"A", "A", "A2"}));
}

// The person clicks into the command to select and copy part of it: the keys still answer,
// Return only once armed, and the command box takes none of them.
TEST(PermissionSheet, KeysAnswerWhileTheCommandHasFocus)
{
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        const std::string command = "python train.py --epochs 40";
        Sheet shown(
            request({option("A", "allow_once"), option("C", "reject_once")}, "call-1", command),
            300ms);
        QPlainTextEdit* tool = toolBox(*shown.sheet, command);
        ASSERT_TRUE(tool);
        QTest::mouseClick(tool->viewport(), Qt::LeftButton, {}, QPoint(30, 15));
        ASSERT_EQ(shown.sheet->focusWidget(), tool);
        if (key == Qt::Key_Return) {
            shown.press(key);
            EXPECT_TRUE(shown.answers.empty());
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown.sheet->armed(); }, 5000));
        }
        shown.press(key);
        EXPECT_EQ(shown.answers, std::vector<std::string>{key == Qt::Key_Return ? "A" : "C"});
        EXPECT_EQ(tool->toPlainText(), QString::fromStdString(command));
    }
}

TEST(PermissionSheet, KeysPointerAndEscapeAnswerAtOnce)
{
    {
        Sheet shown(request({option("A", "allow_once"), option("C", "reject_once")}));
        QTest::mouseClick(shown.sheet->defaultButton(), Qt::LeftButton);
        EXPECT_EQ(shown.answers, std::vector<std::string>{"A"});
    }
    struct Case {
        const char* name;
        std::vector<PermissionOption> options;
        std::string escape;
    };
    const Case cases[] = {
        {"reject once", {option("A", "allow_once"), option("C", "reject_once")}, "C"},
        {"two rejects, the first once",
         {option("D", "reject_always"), option("C1", "reject_once"), option("C2", "reject_once")},
         "C1"},
        // Without a reject-once answer Escape is the only way out: the agent hears cancelled.
        {"reject always only", {option("A", "allow_once"), option("D", "reject_always")},
         "cancelled"},
        {"no options", {}, "cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sheet shown(request(c.options));
        ASSERT_FALSE(shown.sheet->armed());
        shown.press(Qt::Key_Escape);
        EXPECT_EQ(shown.answers, std::vector<std::string>{c.escape});
    }
    // Escape that reaches the sheet itself, not its action (the window manager has not made the
    // sheet the active window yet), answers the same way, not as a close.
    Sheet shown(request({option("A", "allow_once"), option("C", "reject_once")}));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(shown.sheet.get(), &escape);
    EXPECT_EQ(shown.answers, std::vector<std::string>{"C"});
}

// The agent names its answers: an "&" in a name is shown as it is, and never makes the name a
// key that answers at once, past the delay that holds Return.
TEST(PermissionSheet, KeysAnAmpersandInANameIsText)
{
    Sheet shown(request({option("A", "allow_once", "Allow & remember"),
                         option("C", "reject_once", "&No, tell it what to do")}));
    for (QPushButton* button : shown.sheet->findChildren<QPushButton*>())
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty())
            << button->text().toStdString();
    // Keys as the window system delivers them, shortcuts first.
    for (Qt::Key key : {Qt::Key_R, Qt::Key_N})
        QTest::keyClick(shown.sheet->windowHandle(), key, Qt::AltModifier);
    // A button's shortcut clicks it a moment later.
    QTest::qWait(300);
    EXPECT_TRUE(shown.answers.empty());
}

// An answer's name with a line break is shown as the one line the spaces would give: short, on
// a button of one line, and long, cut at its end, the whole name in the tip.
TEST(PermissionSheet, NamesWithBreaksShowOnOneLine)
{
    const std::string tail(160, 'x');
    for (const char* brk : {"\n", "\r\n", "\t", "\u2028", "\u2029"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(brk)));
        const std::string space = std::string(brk) == "\r\n" ? "  " : " ";
        auto options = [&](const std::string& s) {
            return std::vector<PermissionOption>{
                {"A", "Allow" + s + "once", PermissionOptionKind("allow_once")},
                {"C", "Reject" + s + "it", PermissionOptionKind("reject_once")}};
        };
        auto longOptions = [&](const std::string& s) {
            return std::vector<PermissionOption>{
                {"A", "Allow", PermissionOptionKind("allow_once")},
                {"B", "Always" + s + "allow " + tail, PermissionOptionKind("allow_always")},
                {"C", "Reject", PermissionOptionKind("reject_once")}};
        };
        for (const auto& make : {std::function(options), std::function(longOptions)}) {
            Sheet broken(request(make(brk)));
            Sheet plain(request(make(space)));
            EXPECT_EQ(broken.sheet->size(), plain.sheet->size());
            const std::vector<QPushButton*> shown = broken.sheet->buttons();
            const std::vector<QPushButton*> meant = plain.sheet->buttons();
            ASSERT_EQ(shown.size(), meant.size());
            for (std::size_t i = 0; i < shown.size(); ++i) {
                EXPECT_EQ(shown[i]->text(), meant[i]->text()) << i;
                EXPECT_EQ(shown[i]->toolTip(), meant[i]->toolTip()) << i;
                EXPECT_EQ(shown[i]->geometry(), meant[i]->geometry()) << i;
                EXPECT_TRUE(shown[i]->grab().toImage() == meant[i]->grab().toImage()) << i;
            }
        }
    }
}

TEST(PermissionSheet, ClosingTheSheetAnswersCancelledAndWithdrawingAnswersNothing)
{
    {
        Sheet shown(request({option("A", "allow_once"), option("C", "reject_once")}));
        shown.sheet->close();
        EXPECT_FALSE(shown.sheet->isVisible());
        EXPECT_EQ(shown.answers, std::vector<std::string>{"cancelled"});
    }
    {
        // Answered, then closed: the agent has its answer already.
        Sheet shown(request({option("A", "allow_once"), option("C", "reject_once")}));
        shown.sheet->buttons().front()->click();
        shown.sheet->close();
        EXPECT_EQ(shown.answers, std::vector<std::string>{"C"});
    }
    {
        // The session stopped waiting: the sheet goes without a word, and stays silent.
        Sheet shown(request({option("A", "allow_once"), option("C", "reject_once")}));
        shown.sheet->withdraw();
        EXPECT_FALSE(shown.sheet->isVisible());
        shown.sheet->close();
        shown.sheet->buttons().front()->click();
        EXPECT_TRUE(shown.answers.empty());
    }
}

TEST(PermissionSheet, FollowsTheAppearanceWhileShown)
{
    const RequestPermissionParams params =
        request({option("allow", "allow_once", "Allow"), option("reject", "reject_once", "Reject")},
                "call-1", "python train.py --epochs 40");
    expectFollowsTheAppearance([&] {
        return std::make_unique<PermissionSheet>("Claude Code", params, [](PermissionOutcome) {});
    });
}

TEST(PermissionSheet, Pictures)
{
    const RequestPermissionParams params = request(
        {option("allow", "allow_once", "Allow"),
         option("always", "allow_always", "Always Allow"),
         option("reject", "reject_once", "Reject")},
        "call-1",
        "python train.py --epochs 40 --lr 3e-4 --output "
        "runs/2026-12-13/very-long-folder-name-without-breaks/checkpoint.pt\nnvidia-smi");
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        AppearanceScope scope(a);
        PermissionSheet sheet("Claude Code", params, [](PermissionOutcome) {});
        EXPECT_EQ(sheet.width(), 440);
        EXPECT_TRUE(saveGrab(sheet, QString("permission-sheet-") + appearanceName(a)));
    }
}

} // namespace
} // namespace tollin
