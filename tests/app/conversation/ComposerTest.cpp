#include "Composer.h"

#include "ActiveWindow.h"
#include "Grabs.h"
#include "Mentions.h"
#include "MenuLabel.h"
#include "Palette.h"
#include "PendingMessages.h"
#include "TemporaryFolder.h"
#include "Text.h"
#include "URLs.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QShortcut>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace tollin {
namespace {

using SendKey = TollinSettings::SendKey;
using Action = Composer::ReturnAction;

std::vector<AvailableCommand> commands()
{
    return {{"compact", "Summarise the conversation", std::nullopt},
            {"review", "Review the changes", std::nullopt},
            {"prereview", "Check before a review", std::nullopt},
            {"init", "Write AGENTS.md", AvailableCommand::Input{"<path>"}}};
}

std::vector<MentionCandidate> files()
{
    return {{"src", true},
            {"src/model", true},
            {"src/model/train.py", false},
            {"src/model/eval.py", false},
            {"my notes", true},
            {"README.md", false}};
}

// A composer in a window of its own, shown and active, recording what it asks of its owner.
struct ComposerWindow {
    QWidget window;
    Composer* composer = new Composer;
    int sends = 0;
    int stops = 0;
    int refreshes = 0;
    std::vector<std::pair<std::string, std::string>> chosen;

    explicit ComposerWindow(SendKey key = SendKey::enter)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 300, 20, 20);
        layout->addWidget(composer);
        composer->setSendKey(key);
        composer->setCanSend(true);
        composer->setCommands(commands());
        composer->setFiles(files());
        composer->setPlaceholder("Ask Claude Code to make changes");
        composer->onSend = [this] { ++sends; };
        composer->onStop = [this] { ++stops; };
        composer->onRefreshFiles = [this] { ++refreshes; };
        composer->onChoose = [this](std::string id, std::string value) {
            chosen.emplace_back(id, value);
        };
        window.resize(640, 480);
        test::showActive(window);
        composer->editor()->setFocus();
    }

    void type(const QString& text) { QTest::keyClicks(composer->editor(), text); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(composer->editor(), key, modifiers);
    }
    int caret() const { return composer->editor()->textCursor().position(); }
};

TEST(Composer, ReturnDecidesBySendKeyModifiersChoicesAndSendable)
{
    struct Case {
        SendKey key;
        Qt::KeyboardModifiers modifiers;
        bool choices;
        bool sendable;
        Action action;
    };
    const Qt::KeyboardModifiers none;
    const Case cases[] = {
        {SendKey::enter, none, false, true, Action::send},
        {SendKey::enter, none, false, false, Action::nothing},
        {SendKey::enter, Qt::ShiftModifier, false, true, Action::newLine},
        {SendKey::enter, Qt::AltModifier, false, true, Action::newLine},
        {SendKey::enter, Qt::ShiftModifier, true, true, Action::newLine},
        {SendKey::enter, none, true, true, Action::apply},
        {SendKey::enter, none, true, false, Action::apply},
        {SendKey::enter, Qt::ControlModifier, false, true, Action::send},
        {SendKey::enter, Qt::ControlModifier, true, true, Action::send},
        {SendKey::commandEnter, none, false, true, Action::newLine},
        {SendKey::commandEnter, none, true, true, Action::apply},
        {SendKey::commandEnter, Qt::ControlModifier, false, true, Action::send},
        {SendKey::commandEnter, Qt::ControlModifier, false, false, Action::nothing},
        {SendKey::commandEnter, Qt::ControlModifier, true, true, Action::send},
        {SendKey::commandEnter, Qt::ControlModifier | Qt::ShiftModifier, false, true,
         Action::newLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.key) << " " << c.modifiers.toInt() << " "
                                        << c.choices << " " << c.sendable);
        EXPECT_EQ(Composer::returnAction(c.key, c.modifiers, c.choices, c.sendable), c.action);
    }
}

TEST(Composer, ReturnKeysInTheEditor)
{
    {
        ComposerWindow enter;
        enter.press(Qt::Key_Return); // empty: neither sends nor breaks the line
        EXPECT_EQ(enter.sends, 0);
        EXPECT_EQ(enter.composer->text(), "");
        enter.type("hi");
        enter.press(Qt::Key_Return, Qt::ShiftModifier);
        enter.press(Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier);
        EXPECT_EQ(enter.composer->text(), "hi\n\n");
        enter.press(Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(enter.sends, 1);
        // Ctrl+Return sends once: the editor takes it before the send button's shortcut.
        enter.press(Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(enter.sends, 2);
    }
    {
        ComposerWindow command(SendKey::commandEnter);
        command.type("hi");
        command.press(Qt::Key_Return);
        EXPECT_EQ(command.composer->text(), "hi\n");
        EXPECT_EQ(command.sends, 0);
        command.press(Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(command.sends, 1);
        EXPECT_EQ(command.composer->sendButton()->toolTip(), "Send (Ctrl+Enter)");
    }
}

TEST(Composer, SendButtonHelpAndLabels)
{
    struct Case {
        bool running;
        bool steers;
        SendKey key;
        const char* help;
    };
    const Case cases[] = {
        {false, false, SendKey::enter, "Send (Enter)"},
        {true, true, SendKey::enter, "Send into this turn (Enter)"},
        {true, false, SendKey::commandEnter, "Send when the turn ends (Ctrl+Enter)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Composer::sendHelp(c.running, c.steers, c.key), c.help);

    ComposerWindow w;
    EXPECT_FALSE(w.composer->sendButton()->isEnabled());
    w.composer->setText("   \n");
    EXPECT_TRUE(w.composer->editor()->placeholderText().size() > 0);
    EXPECT_FALSE(w.composer->sendable());
    w.composer->setRunning(true);
    EXPECT_TRUE(w.composer->stopButton()->isVisible());
    EXPECT_FALSE(w.composer->stopButton()->isQuiet());
    EXPECT_FALSE(w.composer->sendButton()->isVisible());
    w.composer->setText("more");
    w.composer->setSteers(true);
    EXPECT_TRUE(w.composer->sendButton()->isVisible());
    EXPECT_TRUE(w.composer->stopButton()->isQuiet());
    EXPECT_EQ(w.composer->sendButton()->accessibleName(), "Steer");
    w.composer->setSteers(false);
    EXPECT_EQ(w.composer->sendButton()->accessibleName(), "Queue");
}

TEST(Composer, CommandChoicesPrefixesFirstAndOnlyAtTheStart)
{
    ComposerWindow w;
    w.type("/re");
    std::vector<QString> ids;
    for (const CompletionChoice& choice : w.composer->choices())
        ids.push_back(choice.id());
    EXPECT_EQ(ids, (std::vector<QString>{"/review", "/prereview"}));
    EXPECT_TRUE(w.composer->menu()->isVisible());

    w.composer->setText("/");
    EXPECT_EQ(w.composer->choices().size(), 4u);
    w.composer->setText("say /re");
    EXPECT_TRUE(w.composer->choices().empty());
    EXPECT_FALSE(w.composer->menu()->isVisible());
}

TEST(Composer, ArrowsWrapAndTabOrReturnApplies)
{
    ComposerWindow w;
    w.type("/");
    w.press(Qt::Key_Up);
    EXPECT_EQ(w.composer->highlighted(), 3);
    w.press(Qt::Key_Down);
    EXPECT_EQ(w.composer->highlighted(), 0);
    w.press(Qt::Key_Down);
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), "/review ");
    EXPECT_EQ(w.caret(), 8);
    EXPECT_TRUE(w.composer->choices().empty());

    w.composer->setText("/comp");
    w.press(Qt::Key_Return);
    EXPECT_EQ(w.composer->text(), "/compact ");
    EXPECT_EQ(w.sends, 0);
}

TEST(Composer, ChoosingAFolderKeepsTheTokenOpen)
{
    ComposerWindow w;
    w.type("look at @mod");
    EXPECT_EQ(w.refreshes, 1);
    ASSERT_FALSE(w.composer->choices().empty());
    EXPECT_EQ(w.composer->choices()[0].id(), "@src/model");
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), "look at @src/model/");
    ASSERT_TRUE(w.composer->activeCompletion());
    EXPECT_EQ(w.composer->activeCompletion()->query, "src/model/");
    EXPECT_EQ(w.refreshes, 1); // still the same file token

    // A file ends the token with one space; a space already there is taken over.
    w.type("tr");
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), "look at @src/model/train.py ");
    EXPECT_FALSE(w.composer->activeCompletion());

    w.composer->setText("@READ now");
    QTextCursor caret = w.composer->editor()->textCursor();
    caret.setPosition(5);
    w.composer->editor()->setTextCursor(caret);
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), "@README.md now");
    EXPECT_EQ(w.caret(), 11);

    // A folder whose path holds white space is quoted and ends the token.
    w.composer->setText("@my");
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), "@\"my notes\"/");
    EXPECT_FALSE(w.composer->activeCompletion());
}

// A name with a no-break space, chosen in the menu, goes out as written and links that file.
TEST(Composer, AChosenNameWithANoBreakSpaceReadsBackAsThatFile)
{
    test::TemporaryFolder project;
    const std::string name = "Rapport\u00A0final.pdf";
    test::writeTestFile(project / name, "r");
    ComposerWindow w;
    w.composer->setFiles({{name, false}});
    w.type("see @Rapp");
    w.press(Qt::Key_Tab);
    const std::string sent = w.composer->text().toStdString();
    EXPECT_EQ(sent, "see @\"" + name + "\" ");
    EXPECT_EQ(Mentions::blocks(sent, {project.path()}),
              (std::vector<ContentBlock>{
                  ContentBlock::text(sent),
                  ContentBlock::resourceLink(fileURL((project / name).string()), name)}));
}

TEST(Composer, EmojiAndJoinersBeforeTheMention)
{
    ComposerWindow w;
    // A family of four joined by zero-width joiners, then a flag: two characters in all.
    const QString emoji = QString::fromUtf8("👨‍👩‍👧‍👦🇸🇪 ");
    w.composer->editor()->insertPlainText(emoji); // as an input method would
    w.type("@REA");
    ASSERT_TRUE(w.composer->activeCompletion());
    EXPECT_EQ(w.composer->activeCompletion()->range.start, 3u);
    EXPECT_EQ(w.composer->cursor(), 7u);
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), emoji + "@README.md ");
    EXPECT_EQ(w.caret(), w.composer->text().size());

    // "@" right after an emoji is not the start of a mention.
    w.composer->setText(QString::fromUtf8("👍@R"));
    EXPECT_FALSE(w.composer->activeCompletion());
}

// An emoji that the font draws in several glyphs (a family, a flag, a skin tone, where no emoji
// font joins them) is one character: a click on it puts the caret at one of its edges, and a drag
// across it selects up to one of them. The editor's own hit test took a point over its right part
// for the end of the line, and the caret went there.
TEST(Composer, ClicksAndDragsOverAnEmojiStopAtItsEdges)
{
    ComposerWindow w;
    const QString draft =
        QString::fromUtf8("Go 👨‍👩‍👧 now 🇫🇷🇩🇪 and 👍🏽 ok");
    w.composer->setText(draft);
    std::set<int> ends{0};
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, draft);
    for (qsizetype end = characters.toNextBoundary(); end > 0; end = characters.toNextBoundary())
        ends.insert(int(end));

    ComposerEditor* editor = w.composer->editor();
    QWidget* port = editor->viewport();
    auto rectAt = [&](int position) {
        QTextCursor at(editor->document());
        at.setPosition(position);
        return editor->cursorRect(at);
    };
    const int y = rectAt(0).center().y();
    const int left = rectAt(0).left();
    const int right = rectAt(int(draft.size())).right();
    ASSERT_EQ(rectAt(int(draft.size())).center().y(), y) << "the draft fits on one line";
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPoint point(x, y);
        QMouseEvent event(type, point, port->mapToGlobal(point),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(port, &event);
    };
    int clicked = 0;
    int dragged = 0;
    for (int x = left; x <= right + 4; ++x) {
        SCOPED_TRACE(x);
        send(QEvent::MouseButtonPress, x, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, x, Qt::NoButton);
        EXPECT_TRUE(ends.count(w.caret())) << "inside a character at " << w.caret();
        // The line runs left to right: a click further right never puts the caret further left.
        EXPECT_GE(w.caret(), clicked);
        clicked = std::max(clicked, w.caret());

        send(QEvent::MouseButtonPress, left, Qt::LeftButton);
        send(QEvent::MouseMove, (left + x) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, x, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, x, Qt::NoButton);
        const QString selected = editor->textCursor().selectedText();
        ASSERT_TRUE(draft.startsWith(selected)) << selected.toStdString();
        EXPECT_GE(selected.size(), dragged) << selected.toStdString();
        dragged = std::max(dragged, int(selected.size()));
    }
    EXPECT_EQ(clicked, draft.size());
    EXPECT_EQ(dragged, draft.size());
}

// The token under carets all over a large draft is the one the whole draft gives, though the
// composer reads only the run before the caret.
TEST(Composer, CompletionAtCaretsInALargeDraft)
{
    const QString filler = QString("step 41 loss 0.318 lr 3e-4\n").repeated(4000); // 108 KB
    const QString emoji = QString::fromUtf8("👨‍👩‍👧‍👦🇸🇪");
    const QString draft = "/comp and more\n" + filler + emoji + " @src/mo\t@REA" + QChar(0x00a0) +
                          "@my" + QChar(0x3000) + "@tr x@y " + emoji + "@R\n@\n" + filler +
                          "end @" + QString(5000, 'x');
    ComposerWindow w;
    w.composer->setText(draft);
    // The reference is the draft as the composer hands it on.
    const QString shown = w.composer->text();
    ASSERT_EQ(shown.size(), draft.size());
    const std::string whole = shown.toStdString();
    auto place = [&](int position) {
        QTextCursor caret = w.composer->editor()->textCursor();
        caret.setPosition(position);
        w.composer->editor()->setTextCursor(caret);
    };
    auto after = [&](const QString& marker) { return int(draft.indexOf(marker) + marker.size()); };
    const std::u16string_view units(reinterpret_cast<const char16_t*>(shown.utf16()),
                                    std::size_t(shown.size()));
    struct Case {
        const char* what;
        int position;
        std::optional<Completion::Kind> kind;
    };
    const int tail = after("end @");
    const Case cases[] = {
        {"a command at the start", 3, Completion::Kind::command},
        {"past the command's word", after("/comp and"), std::nullopt},
        {"in the filler", int(draft.indexOf("loss", 50000)) + 2, std::nullopt},
        {"after a space and emoji", after(" @src/mo"), Completion::Kind::file},
        {"inside a mention", after(" @src/") - 2, Completion::Kind::file},
        {"after a tab", after("@REA"), Completion::Kind::file},
        {"after a no-break space", after("@my"), Completion::Kind::file},
        {"after an ideographic space", after("@tr"), Completion::Kind::file},
        {"in an address", after("x@y"), std::nullopt},
        {"right after an emoji", after(emoji + "@R"), std::nullopt},
        {"a bare @ on its own line", after("@R\n@"), Completion::Kind::file},
        {"right after white space", after("@R\n@\n"), std::nullopt},
        {"at the end of the draft's first line", after("more"), std::nullopt},
        {"near the end of a long run", tail + 10, Completion::Kind::file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(c.position);
        const std::size_t characters = characterOffset(units, std::size_t(c.position));
        const std::optional<Completion> expected = Completion::find(whole, characters);
        EXPECT_EQ(expected ? std::optional(expected->kind) : std::nullopt, c.kind);
        EXPECT_EQ(w.composer->activeCompletion(), expected);
        EXPECT_EQ(w.composer->cursor(), characters);
    }

    // A run longer than any path or command before the caret offers nothing: the token is not
    // looked for through megabytes of one pasted line.
    place(int(draft.size()));
    EXPECT_FALSE(w.composer->activeCompletion());
    EXPECT_EQ(w.composer->cursor(), characterOffset(units, units.size()));

    // An edit before the characters already counted moves the token by what it added.
    place(after(" @src/mo"));
    const std::size_t start = w.composer->activeCompletion()->range.start;
    QTextCursor front = w.composer->editor()->textCursor();
    front.setPosition(20);
    front.insertText("abc ");
    place(after(" @src/mo") + 4);
    ASSERT_TRUE(w.composer->activeCompletion());
    EXPECT_EQ(w.composer->activeCompletion()->range.start, start + 4);
    EXPECT_EQ(w.composer->activeCompletion()->query, "src/mo");
    // And the choice written over it lands there.
    w.press(Qt::Key_Tab);
    EXPECT_TRUE(w.composer->text().contains("step abc 41"));
    EXPECT_TRUE(w.composer->text().contains(emoji + " @src/model/\t@REA"));
}

// A choice writes over its token and nothing else, as one edit: undo brings back what was
// typed, and the draft around the token stays exactly as it was, odd characters and all.
TEST(Composer, AChoiceIsOneEditOfTheTokenAlone)
{
    ComposerWindow w;
    w.type("see @REA");
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), "see @README.md ");
    w.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.composer->text(), "see @REA");
    EXPECT_EQ(w.caret(), 8);
    ASSERT_TRUE(w.composer->activeCompletion()); // the menu is back for the token
    EXPECT_FALSE(w.composer->choices().empty());
    w.press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.composer->text(), "see @README.md ");

    // A lone surrogate and a NUL pasted before the token, a space with a mark on it after.
    const QString before = QString("a") + QChar(0xD800) + QChar(0) + "b\n";
    const QString after = QString(" ") + QChar(0x0301) + "x " + QChar(0xDC00);
    w.composer->setText(before + "@src/mo" + after);
    QTextCursor caret = w.composer->editor()->textCursor();
    caret.setPosition(int(before.size()) + 7);
    w.composer->editor()->setTextCursor(caret);
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), before + "@src/model/" + after);
    EXPECT_EQ(w.caret(), before.size() + 11);
    w.type("tr");
    w.press(Qt::Key_Return);
    EXPECT_EQ(w.composer->text(), before + "@src/model/train.py " + after);
    EXPECT_EQ(w.sends, 0);
    w.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.composer->text(), before + "@src/model/tr" + after);

    // A name that breaks the line is written quoted, and undone in one step all the same.
    w.composer->setFiles({{"two\nlines.txt", false}});
    w.composer->setText("x ");
    w.type("@two");
    w.press(Qt::Key_Tab);
    EXPECT_EQ(w.composer->text(), "x @\"two\nlines.txt\" ");
    w.press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w.composer->text(), "x @two");
}

// Sending needs a word: white space of every kind, however much of it, is not one.
TEST(Composer, SendableNeedsAWordAnywhereInTheDraft)
{
    const QString blank = QString(" \t\n") + QChar(0x00a0) + QChar(0x3000) + QChar(0x2028);
    const struct {
        QString draft;
        bool sendable;
    } cases[] = {
        {"", false},
        {blank, false},
        {blank.repeated(20000), false},
        {blank.repeated(20000) + ".", true},
        {"x" + blank, true},
    };
    ComposerWindow w;
    for (const auto& c : cases) {
        w.composer->setText(c.draft);
        EXPECT_EQ(w.composer->sendable(), c.sendable) << c.draft.size();
        EXPECT_EQ(w.composer->sendable(), Composer::isSendable(true, w.composer->text()));
        EXPECT_EQ(w.composer->sendButton()->isEnabled(), c.sendable);
    }
}

TEST(Composer, EscapeClosesTheMenuForThisTokenThenStops)
{
    ComposerWindow w;
    w.composer->setRunning(true);
    w.type("@sr");
    ASSERT_FALSE(w.composer->choices().empty());
    EXPECT_FALSE(w.composer->stopShortcutLive());
    w.press(Qt::Key_Escape);
    EXPECT_TRUE(w.composer->choices().empty());
    EXPECT_EQ(w.stops, 0);
    w.type("c");
    EXPECT_TRUE(w.composer->choices().empty()); // the same token stays dismissed
    w.press(Qt::Key_Escape);
    EXPECT_EQ(w.stops, 1);

    // Deleting the "@" and typing it again opens the menu again.
    w.press(Qt::Key_Backspace);
    w.press(Qt::Key_Backspace);
    w.press(Qt::Key_Backspace);
    w.press(Qt::Key_Backspace);
    w.type("@");
    EXPECT_FALSE(w.composer->choices().empty());

    // A token without choices keeps Escape from stopping and Escape does nothing.
    w.composer->setText("@zzzz");
    EXPECT_TRUE(w.composer->activeCompletion());
    w.press(Qt::Key_Escape);
    EXPECT_EQ(w.stops, 1);
    EXPECT_EQ(w.composer->text(), "@zzzz");
}

TEST(Composer, ShortcutsOffLeaveEditorKeysWorkingAndWindowKeysAlone)
{
    ComposerWindow w;
    int windowKeys = 0;
    auto* other = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), &w.window);
    QObject::connect(other, &QShortcut::activated, [&] { ++windowKeys; });
    w.type("hi");
    w.press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(windowKeys, 1); // not swallowed by the editor
    EXPECT_EQ(w.composer->text(), "hi");

    w.composer->setRunning(true);
    w.composer->setShortcutsEnabled(false);
    EXPECT_FALSE(w.composer->stopShortcutLive());
    EXPECT_FALSE(w.composer->sendShortcutLive());
    w.window.setFocus(); // away from the editor, so only the shortcuts could act
    QTest::keyClick(&w.window, Qt::Key_Escape);
    QTest::keyClick(&w.window, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(w.stops, 0);
    EXPECT_EQ(w.sends, 0);
    w.composer->editor()->setFocus();
    w.press(Qt::Key_Return); // the editor's own keys still act
    EXPECT_EQ(w.sends, 1);

    w.composer->setShortcutsEnabled(true);
    w.window.setFocus();
    QTest::keyClick(&w.window, Qt::Key_Escape);
    EXPECT_EQ(w.stops, 1);
}

TEST(Composer, EditorGrowsWithItsTextBetweenItsHeights)
{
    ComposerWindow w;
    EXPECT_EQ(w.composer->editor()->height(), Composer::editorMinimum);
    w.composer->setText(QString("line\n").repeated(4));
    const int some = w.composer->editor()->height();
    EXPECT_GT(some, Composer::editorMinimum);
    w.composer->setText(QString("line\n").repeated(40));
    EXPECT_EQ(w.composer->editor()->height(), Composer::editorMaximum);
}

TEST(Composer, PendingListReducesTheTopPadding)
{
    ComposerWindow w;
    EXPECT_EQ(w.composer->layout()->contentsMargins().top(), 14);
    w.composer->setPending({"first", "second"});
    EXPECT_TRUE(w.composer->pendingList()->isVisible());
    EXPECT_EQ(w.composer->layout()->contentsMargins().top(), 8);
    w.composer->setPending({});
    EXPECT_FALSE(w.composer->pendingList()->isVisible());
}

std::vector<ConfigOption> sessionOptions()
{
    ConfigOption model{"model",
                       "Model",
                       "model",
                       "select",
                       JSONValue("sonnet"),
                       {{"opus", "Opus", "Most capable"}, {"sonnet", "Sonnet", std::nullopt}}};
    ConfigOption mode{
        "mode",
        "Mode",
        "mode",
        "select",
        JSONValue("default"),
        {{"default", "Always ask", std::nullopt}, {"acceptEdits", "Accept edits", std::nullopt}}};
    ConfigOption effort{"effort",
                        "Effort",
                        "thought_level",
                        "select",
                        JSONValue("medium"),
                        {{"low", "Low", std::nullopt},
                         {"medium", "Medium", std::nullopt},
                         {"high", "High", std::nullopt}}};
    return {model, mode, effort};
}

// How the bottom row's room is shared: the effort goes whole, the names are cut in turn down to
// their narrowest, and at last the agent and then the mode menu are left out.
TEST(Composer, BottomRowSharesItsRoomInTurn)
{
    using Label = Composer::RowLabel;
    const Label agent{100, 100, 40, true};
    const Label model{114, 80, 44, true};
    const Label mode{58, 58, 40, true};
    const Label none{};
    struct Case {
        std::array<Label, 3> labels;
        int room;
        std::array<int, 3> widths;
    };
    // Each label is followed by the row's spacing of 4: the whole row takes 284.
    const Case cases[] = {
        {{agent, model, mode}, 300, {100, 114, 58}},
        {{agent, model, mode}, 284, {100, 114, 58}},
        {{agent, model, mode}, 283, {100, 80, 58}}, // the effort goes whole
        {{agent, model, mode}, 250, {100, 80, 58}},
        {{agent, model, mode}, 230, {80, 80, 58}},  // then the agent's name is cut
        {{agent, model, mode}, 190, {40, 80, 58}},
        {{agent, model, mode}, 170, {40, 60, 58}},  // then the model's
        {{agent, model, mode}, 150, {40, 44, 54}},  // then the mode's
        {{agent, model, mode}, 136, {40, 44, 40}},  // every name at its narrowest
        {{agent, model, mode}, 135, {0, 44, 40}},   // the agent menu is left out
        {{agent, model, mode}, 91, {0, 44, 0}},     // and then the mode menu
        {{agent, model, mode}, 30, {0, 44, 0}},     // the switcher always stays
        {{none, model, mode}, 150, {0, 80, 58}},
        {{agent, model, none}, 140, {52, 80, 0}},
        {{agent, {80, 80, 44, true}, none}, 100, {40, 52, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        EXPECT_EQ(Composer::shareRow(c.labels, c.room), c.widths);
    }
}

// Gives the composer a width, as the pane does, whatever its layout would ask for, and runs the
// layouts until they rest: a label that gives way lays out its row again.
void placeComposer(Composer& composer, int width)
{
    composer.setGeometry(0, 0, width, 160);
    for (int round = 0; round < 3; ++round) {
        composer.layout()->activate();
        QApplication::processEvents();
    }
}

// The editor's placeholder and the draft take the new colours as well: the editor's style sheet
// keeps it out of the palette's own propagation.
TEST(Composer, FollowsTheAppearanceWhileShown)
{
    for (const QString& draft : {QString(), QStringLiteral("Plot the loss of both runs")}) {
        SCOPED_TRACE(draft.toStdString());
        expectFollowsTheAppearance([draft] {
            auto composer = std::make_unique<Composer>();
            composer->setOptions(sessionOptions());
            composer->setAgents(Harness::claudeCode(), Harness::all(), true);
            composer->setPlaceholder("Ask Claude Code to make changes");
            composer->setText(draft);
            placeComposer(*composer, 480);
            return composer;
        });
    }
}

// At every width the labels of the bottom row show their texts whole or cut with an ellipsis at
// the end of a character, keep their chevrons, and draw nothing over their edges or each
// other's; what gives way first follows the row's order.
TEST(Composer, BottomRowLabelsGiveWayWithoutCuttingGlyphs)
{
    for (Appearance a : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearanceName(a));
        AppearanceScope scope(a);
        QWidget sheet;
        sheet.resize(480, 160);
        auto* composer = new Composer(&sheet);
        composer->setOptions(sessionOptions());
        composer->setAgents(Harness::claudeCode(), Harness::all(), true);
        sheet.show();
        MenuLabel* agent = composer->agentMenu();
        MenuLabel* model = composer->modelSwitcher()->label();
        MenuLabel* mode = composer->modeMenu();
        const QString ellipsis(QChar(0x2026));
        auto cut = [&](const MenuLabel* label) {
            return label->shownText() != label->labelText();
        };
        auto narrowest = [](const MenuLabel* label) {
            return label->isHidden() || label->width() == label->narrowestWidth();
        };
        bool effortAlone = false, agentCut = false, modelCut = false, modeCut = false,
             agentOut = false;
        for (int width = 480; width >= 140; width -= 5) {
            SCOPED_TRACE(width);
            placeComposer(*composer, width);
            // Clear of the pointer that earlier tests left somewhere over the window.
            for (MenuLabel* label : {agent, model, mode}) {
                QEvent leave(QEvent::Leave);
                QApplication::sendEvent(label, &leave);
            }
            const QImage picture = composer->grab().toImage();
            const QWidget* button = composer->sendButton();
            const int buttonLeft = button->mapTo(composer, QPoint(0, 0)).x();
            int right = 14 - Composer::rowSpacing; // the row's leading edge, less one spacing
            for (const MenuLabel* label : {agent, model, mode}) {
                if (label->isHidden())
                    continue;
                const QRect place(label->mapTo(composer, QPoint(0, 0)), label->size());
                EXPECT_GE(place.left(), right + Composer::rowSpacing) << label->labelText().toStdString();
                right = place.right();
                EXPECT_GE(place.width(), label->narrowestWidth());
                const QString shown = label->shownText();
                EXPECT_TRUE(shown == label->labelText() ||
                            (shown.endsWith(ellipsis) &&
                             label->labelText().startsWith(shown.chopped(1))))
                    << shown.toStdString();
                // Its 8 points at the trailing edge stay bare: no glyph runs into them.
                for (int x = place.right() - 7; x <= place.right(); ++x)
                    for (int y = place.top(); y <= place.bottom(); ++y)
                        ASSERT_EQ(picture.pixelColor(x, y), Palette::surface())
                            << label->labelText().toStdString() << " at " << x << "," << y;
                // The chevron, 8 wide just before them, is drawn.
                bool chevron = false;
                for (int x = place.right() - 15; x <= place.right() - 8 && !chevron; ++x)
                    for (int y = place.top(); y <= place.bottom() && !chevron; ++y)
                        chevron = picture.pixelColor(x, y) != Palette::surface();
                EXPECT_TRUE(chevron) << label->labelText().toStdString();
            }
            EXPECT_LE(right + Composer::rowSpacing, buttonLeft - 1);
            // The order of giving way.
            if (cut(agent) || agent->isHidden()) {
                EXPECT_TRUE(model->shownSecond().isEmpty());
            }
            if (cut(model)) {
                EXPECT_TRUE(narrowest(agent));
            }
            if (cut(mode)) {
                EXPECT_TRUE(narrowest(model));
            }
            if (agent->isHidden()) {
                EXPECT_TRUE(narrowest(mode));
            }
            if (width == 480) {
                EXPECT_FALSE(model->shownSecond().isEmpty());
            }
            effortAlone = effortAlone || (model->shownSecond().isEmpty() && !cut(agent));
            agentCut = agentCut || (agent->isVisible() && cut(agent));
            modelCut = modelCut || cut(model);
            modeCut = modeCut || (mode->isVisible() && cut(mode));
            agentOut = agentOut || agent->isHidden();
        }
        EXPECT_TRUE(effortAlone);
        EXPECT_TRUE(agentCut);
        EXPECT_TRUE(modelCut);
        EXPECT_TRUE(modeCut);
        EXPECT_TRUE(agentOut);
        placeComposer(*composer, 300);
        saveGrab(*composer, QString("composer-narrow-") + appearanceName(a));
        // Room again brings everything back whole.
        placeComposer(*composer, 640);
        EXPECT_FALSE(cut(agent) || cut(model) || cut(mode));
        EXPECT_EQ(model->shownSecond(), "Medium");
    }
}

// What a paste or a drop puts into the draft is the text that was copied, exactly, whatever
// richer forms the source offers beside it; a paste is undone in one step.
TEST(Composer, PastesAndDropsArriveAsTheCopiedText)
{
    const QByteArray markdown = "**Bold** and `code`\n\n```\n  indented\n```\n"
                                "See [the run](https://example.org/run).";
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QByteArray>> formats; // in the order the source offers
        QString text;
    };
    const Case cases[] = {
        {"a page of a browser",
         {{"text/html", "<b>Bold</b> <img src=\"plot.png\"> and <i>it</i><br>line"},
          {"text/plain", "Bold and it\nline"}},
         "Bold and it\nline"},
        {"Markdown offered first",
         {{"text/markdown", markdown}, {"text/plain", markdown}},
         QString::fromUtf8(markdown)},
        {"line ends, tabs and NUL",
         {{"text/plain", QByteArray("a\r\nb\rc\td\0e", 10)}},
         QString("a\nb\nc\td") + QChar(0) + "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = [&] {
            auto* mime = new QMimeData;
            for (const auto& [format, data] : c.formats)
                mime->setData(format, data);
            return mime;
        };
        {
            ComposerWindow pasted;
            pasted.type("Look: ");
            QGuiApplication::clipboard()->setMimeData(source());
            QTest::keyClick(pasted.composer->editor(), Qt::Key_V, Qt::ControlModifier);
            EXPECT_EQ(pasted.composer->text(), "Look: " + c.text);
            EXPECT_EQ(pasted.caret(), pasted.composer->text().size());
            pasted.composer->editor()->undo();
            EXPECT_EQ(pasted.composer->text(), "Look: ");
        }
        {
            ComposerWindow dropped;
            const std::unique_ptr<QMimeData> mime(source());
            QWidget* port = dropped.composer->editor()->viewport();
            const QPoint at = port->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
            QApplication::sendEvent(port, &enter);
            ASSERT_TRUE(enter.isAccepted());
            QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
            QApplication::sendEvent(port, &drop);
            EXPECT_EQ(dropped.composer->text(), c.text);
        }
    }
}

TEST(Composer, Pictures)
{
    struct Scene {
        const char* name;
        bool running;
        std::vector<std::string> pending;
        QString draft;
        bool focused;
        bool steers = false;
    };
    const Scene scenes[] = {
        {"composer-empty", false, {}, "", false},
        {"composer-draft", false, {}, "Plot the loss curves of the last two runs", true},
        {"composer-queued",
         true,
         {"Then compare it with the baseline", "And write it up"},
         "Also check the learning rate",
         true},
        {"composer-steer", true, {}, "Use the cosine schedule instead", true, true},
    };
    for (const Scene& scene : scenes) {
        grabInBothAppearances(scene.name, [&](QWidget& sheet, Appearance) {
            sheet.resize(720, 260);
            auto* stack = new QVBoxLayout(&sheet);
            stack->setContentsMargins(40, 24, 40, 24);
            stack->addStretch(1);
            auto* composer = new Composer;
            stack->addWidget(composer);
            composer->setPlaceholder(scene.running ? "Queue a follow-up"
                                                   : "Ask Claude Code to make changes");
            composer->setSteers(scene.steers);
            composer->setCanSend(true);
            composer->setRunning(scene.running);
            composer->setOptions(sessionOptions());
            composer->setAgents(Harness::claudeCode(), Harness::all(), !scene.running);
            composer->setPending(scene.pending);
            composer->setText(scene.draft);
            sheet.show();
            if (scene.focused)
                composer->editor()->setFocus();
            stack->activate();
        });
    }
    grabInBothAppearances("composer-completion", [&](QWidget& sheet, Appearance) {
        sheet.resize(720, 300);
        auto* stack = new QVBoxLayout(&sheet);
        stack->setContentsMargins(40, 24, 40, 24);
        stack->addStretch(1);
        auto* composer = new Composer;
        stack->addWidget(composer);
        composer->setCanSend(true);
        composer->setFiles(files());
        composer->setOptions(sessionOptions());
        sheet.show();
        stack->activate();
        composer->setMenuHost(&sheet);
        composer->setText("Compare @src/mo");
    });
}

} // namespace
} // namespace tollin
