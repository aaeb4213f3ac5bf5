#include "Composer.h"
#include "ConversationScreen.h"
#include "ConversationView.h"
#include "CreateProjectModal.h"
#include "Launch.h"
#include "LaunchArguments.h"
#include "LibraryView.h"
#include "MainWindow.h"
#include "OnboardingView.h"
#include "Paper.h"
#include "Preferences.h"
#include "ProjectStore.h"
#include "RootView.h"
#include "SettingsStore.h"
#include "SettingsView.h"
#include "Shell.h"
#include "ShellState.h"
#include "Sidebar.h"
#include "TemporaryFolder.h"
#include "TintedLabel.h"
#include "TollinApp.h"
#include "Workspace.h"

#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace tollin {
namespace {

using test::ScopedEnvironment;
using test::TemporaryFolder;

// The application as main.cpp makes it (conversation pages, the settings view), on a database
// with one project and its conversation, the introduction done, the window active.
struct KeyboardApp {
    TemporaryFolder home;
    ScopedEnvironment homeVariable{"HOME", home.path().c_str()};
    ScopedEnvironment config{"XDG_CONFIG_HOME", (home / ".config").c_str()};
    ScopedEnvironment data{"XDG_DATA_HOME", (home / ".local" / "share").c_str()};
    ScopedEnvironment database{"TOLLIN_DATABASE_PATH", (home / "db.sqlite").c_str()};
    ScopedEnvironment leads{"VANDREL_API_URL", nullptr};
    ScopedEnvironment bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
    std::string conversation;
    std::unique_ptr<TollinApp> app;

    KeyboardApp()
    {
        {
            ProjectStore store(home / "db.sqlite");
            Project project = store.createProject("vision", {(home / "vision").string()});
            conversation = store.createConversation(project.id, "Tune", "Claude Code").id;
        }
        Preferences::open()->setValue("onboarding.done", true);
        setLaunchArguments({"vandrel-tollin"});
        app = std::make_unique<TollinApp>(
            [](TollinApp& app, QWidget* shown, const Workspace::Screen& screen) {
                return conversationScreen(shown, app.launch().workspace(), app.shell(),
                                          app.launch().settings().settings(), screen);
            });
        EXPECT_TRUE(app->launch().isReady());
        app->shellView()->setSettingsView(new SettingsView(app->launch().workspace(), app->shell(),
                                                           app->launch().settings(), {},
                                                           app->preferences()));
        app->window().resize(1200, 800);
        app->window().show();
        app->window().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&app->window()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return app->window().root()->hasAppeared(); }));
    }
    ~KeyboardApp()
    {
        app->quit();
        app.reset();
        setLaunchArguments({});
    }

    Workspace& workspace() const { return app->launch().workspace(); }
    QWidget* screen() const { return app->shellView()->screen(); }

    // A key as the window system delivers it: to the widget with the keyboard.
    void press(QKeyCombination keys) const
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, keys.key(), keys.keyboardModifiers());
        QApplication::processEvents();
    }
    void type(const QString& text) const
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClicks(target, text);
    }
};

QString named(QWidget* widget)
{
    return widget ? QString::fromUtf8(widget->metaObject()->className()) : QString("nothing");
}

// The screens where the person types (the composer of a conversation, the library's search):
// how to go there, the widget that should have the keyboard and what it holds.
struct TypingScreen {
    const char* name;
    std::function<void()> go;
    std::function<QWidget*()> typist;
    std::function<QString()> typed;
};

std::vector<TypingScreen> typingScreens(KeyboardApp& k)
{
    auto composer = [&k] {
        auto* pane = qobject_cast<ConversationView*>(k.screen());
        return pane ? pane->composer() : nullptr;
    };
    auto library = [&k] { return qobject_cast<LibraryView*>(k.screen()); };
    return {
        {"conversation",
         [&k] { k.workspace().navigate(Workspace::Screen::conversation(k.conversation)); },
         [composer]() -> QWidget* { return composer() ? composer()->editor() : nullptr; },
         [composer] { return composer()->text(); }},
        {"library", [&k] { k.workspace().navigate(Workspace::Screen::library()); },
         [library]() -> QWidget* {
             return library() ? library()->searchField()->lineEdit() : nullptr;
         },
         [library] { return library()->searchField()->lineEdit()->text(); }},
    };
}

// An overlay closed from the keyboard gives the keyboard back to the widget that had it, so
// that what the person types next lands where it was going: in the composer or the library's
// search. The palette and the sheet are children of the window, and their hiding alone passed
// the keyboard on to whichever widget came next (the transcript, a list of the sidebar).
TEST(KeyboardFocus, AnOverlayClosedByItsKeysGivesTheKeyboardBack)
{
    KeyboardApp k;
    const std::vector<TypingScreen> screens = typingScreens(k);
    struct Overlay {
        const char* name;
        QKeyCombination open;
        std::function<bool()> shown;
    };
    const Overlay overlays[] = {
        {"search palette", Qt::CTRL | Qt::Key_K, [&] { return k.app->shell().showsSearch(); }},
        {"create-project sheet", Qt::CTRL | Qt::Key_N,
         [&] { return k.app->shell().showsCreateProject(); }},
        {"settings", Qt::CTRL | Qt::Key_Comma, [&] { return k.app->shell().showsSettings(); }},
    };
    for (const TypingScreen& screen : screens) {
        screen.go();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return screen.typist() && QApplication::focusWidget() == screen.typist();
        })) << screen.name
            << ": " << named(QApplication::focusWidget()).toStdString();
        for (const Overlay& overlay : overlays) {
            SCOPED_TRACE(std::string(screen.name) + ", " + overlay.name);
            k.press(overlay.open);
            ASSERT_TRUE(overlay.shown());
            k.press(Qt::Key_Escape);
            ASSERT_FALSE(overlay.shown());
            EXPECT_EQ(QApplication::focusWidget(), screen.typist())
                << named(QApplication::focusWidget()).toStdString();
            const QString before = screen.typed();
            k.type("ab");
            EXPECT_EQ(screen.typed(), before + "ab");
        }
    }
}

// Where Search is off (the create-project sheet, the settings pages, the introduction) its key
// does nothing. Under X11 a line edit takes Ctrl+K that no shortcut claims as
// delete-to-end-of-line, so the person who reached for Search there lost what they had typed
// after the cursor: the project's name, the settings' query, their e-mail address.
TEST(KeyboardFocus, TheSearchKeyWhereSearchIsOffKeepsWhatWasTyped)
{
    KeyboardApp k;
    ShellState& shell = k.app->shell();
    struct Overlay {
        const char* name;
        std::function<void()> open;
        std::function<QLineEdit*()> field;
    };
    const Overlay overlays[] = {
        {"create-project sheet", [&] { k.press(Qt::CTRL | Qt::Key_N); },
         [&]() -> QLineEdit* {
             auto* sheet = k.app->window().findChild<CreateProjectModal*>();
             return sheet ? sheet->nameField() : nullptr;
         }},
        {"settings", [&] { k.press(Qt::CTRL | Qt::Key_Comma); },
         [&]() -> QLineEdit* {
             auto* settings = k.app->window().findChild<SettingsView*>();
             return settings ? settings->searchField()->edit() : nullptr;
         }},
        {"introduction",
         [&] {
             shell.setShowsOnboarding(true);
             auto* introduction = k.app->window().findChild<OnboardingView*>();
             ASSERT_NE(introduction, nullptr);
             ASSERT_TRUE(QTest::qWaitFor([&] { return introduction->isVisible(); }));
             while (introduction->step() != OnboardingStep::email)
                 QTest::keyClick(introduction, Qt::Key_Return);
             // The keyboard it took on its first showing is settled before the field takes it.
             QApplication::processEvents();
         },
         [&]() -> QLineEdit* {
             auto* introduction = k.app->window().findChild<OnboardingView*>();
             return introduction ? introduction->emailField() : nullptr;
         }},
    };
    k.workspace().navigate(Workspace::Screen::conversation(k.conversation));
    for (const Overlay& overlay : overlays) {
        SCOPED_TRACE(overlay.name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }));
        overlay.open();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return overlay.field() && overlay.field()->isVisible(); }));
        QLineEdit* field = overlay.field();
        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
        k.type("tiny@gpt");
        k.press(Qt::Key_Home);
        k.press(Qt::CTRL | Qt::Key_K);
        EXPECT_EQ(field->text(), "tiny@gpt");
        EXPECT_FALSE(shell.showsSearch());
        EXPECT_EQ(QApplication::focusWidget(), field);
        // The field still types and edits.
        k.press(Qt::Key_End);
        k.type("2");
        EXPECT_EQ(field->text(), "tiny@gpt2");
        shell.setShowsCreateProject(false);
        shell.setShowsSettings(false);
        shell.setShowsOnboarding(false);
    }
}

// An overlay that leads to another screen leaves the keyboard to that screen: the palette's
// result and the sheet's new project each end in a conversation, whose composer has it.
TEST(KeyboardFocus, AnOverlayThatLeadsElsewhereLeavesTheKeyboardToTheNewScreen)
{
    KeyboardApp k;
    auto composerEditor = [&]() -> QWidget* {
        auto* pane = qobject_cast<ConversationView*>(k.screen());
        return pane ? pane->composer()->editor() : nullptr;
    };
    struct Case {
        const char* name;
        std::function<void()> lead;
    };
    const Case cases[] = {
        {"palette result",
         [&] {
             k.press(Qt::CTRL | Qt::Key_K);
             k.type("Tune");
             // The results come from a search of their own thread.
             QTest::qWait(500);
             k.press(Qt::Key_Return);
         }},
        {"new project",
         [&] {
             k.press(Qt::CTRL | Qt::Key_N);
             k.type("Second");
             k.press(Qt::CTRL | Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k.workspace().navigate(Workspace::Screen::home());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != nullptr; }));
        QWidget* before = QApplication::focusWidget();
        c.lead();
        ASSERT_TRUE(QTest::qWaitFor([&] { return k.workspace().screen().conversationId(); }));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return composerEditor() && QApplication::focusWidget() == composerEditor();
        })) << named(QApplication::focusWidget()).toStdString()
            << " (before " << named(before).toStdString() << ")";
    }
}

// Tab and Shift+Tab go round the controls of the overlay that is up, never to the screen below
// its scrim, where the keys went on into the transcript and the composer (which keeps Tab as
// text). The palette's one control is its field: its list follows the field's arrows.
TEST(KeyboardFocus, TabKeepsToTheOverlayThatIsUp)
{
    KeyboardApp k;
    k.workspace().navigate(Workspace::Screen::conversation(k.conversation));
    Composer* composer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* pane = qobject_cast<ConversationView*>(k.screen());
        composer = pane ? pane->composer() : nullptr;
        return composer && QApplication::focusWidget() == composer->editor();
    }));
    struct Overlay {
        const char* name;
        QKeyCombination open;
        std::function<bool()> shown;
        std::function<QWidget*()> view;
        // The controls Tab reaches, from the first one, in their order on the card.
        int controls;
    };
    auto overlayView = [&](const char* type) -> QWidget* {
        for (QWidget* child :
             k.app->shellView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->inherits(type) && child->isVisible())
                return child;
        return nullptr;
    };
    const Overlay overlays[] = {
        {"search palette", Qt::CTRL | Qt::Key_K, [&] { return k.app->shell().showsSearch(); },
         [&] { return overlayView("tollin::SearchPalette"); }, 1},
        // The name, Cancel and Create.
        {"create-project sheet", Qt::CTRL | Qt::Key_N,
         [&] { return k.app->shell().showsCreateProject(); },
         [&] { return overlayView("tollin::CreateProjectModal"); }, 3},
    };
    for (const Overlay& overlay : overlays) {
        SCOPED_TRACE(overlay.name);
        k.press(overlay.open);
        ASSERT_TRUE(overlay.shown());
        QWidget* view = overlay.view();
        ASSERT_NE(view, nullptr);
        QWidget* first = QApplication::focusWidget();
        ASSERT_TRUE(view->isAncestorOf(first));
        std::vector<QWidget*> reached{first};
        for (QKeyCombination key : {QKeyCombination(Qt::Key_Tab), Qt::SHIFT | Qt::Key_Backtab}) {
            for (int press = 0; press < 2 * overlay.controls; ++press) {
                k.press(key);
                QWidget* focused = QApplication::focusWidget();
                ASSERT_TRUE(view->isAncestorOf(focused))
                    << named(focused).toStdString() << " after " << press + 1 << " presses";
                if (std::find(reached.begin(), reached.end(), focused) == reached.end())
                    reached.push_back(focused);
            }
            // Round once, and back at the start.
            EXPECT_EQ(int(reached.size()), overlay.controls);
            EXPECT_EQ(QApplication::focusWidget(), first);
        }
        k.press(Qt::Key_Escape);
        EXPECT_FALSE(overlay.shown());
        EXPECT_EQ(composer->text(), "");
        EXPECT_EQ(QApplication::focusWidget(), composer->editor());
    }
}

// No key the window names has two live owners on any of its screens or overlays: Qt would then
// fire neither, and only print a warning. Each key is pressed on each, from the keyboard's
// natural place there, while the warnings of actions and the ambiguous signals of shortcuts are
// listened for.
TEST(KeyboardFocus, NoKeyHasTwoOwnersOnAnyScreen)
{
    KeyboardApp k;
    static QStringList ambiguous;
    ambiguous.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (message.contains("Ambiguous shortcut"))
                ambiguous << message;
        });
    struct State {
        const char* name;
        std::function<void()> enter;
    };
    ShellState& shell = k.app->shell();
    auto conversation = [&] {
        k.workspace().navigate(Workspace::Screen::conversation(k.conversation));
    };
    const State states[] = {
        {"home", [&] { k.workspace().navigate(Workspace::Screen::home()); }},
        {"conversation", conversation},
        {"library", [&] { k.workspace().navigate(Workspace::Screen::library()); }},
        {"paper",
         [&] {
             Paper paper;
             paper.id = "p1";
             paper.title = "Attention";
             k.workspace().navigate(Workspace::Screen::paper(paper));
         }},
        {"settings over a conversation",
         [&] {
             conversation();
             shell.setShowsSettings(true);
         }},
        {"palette over a conversation",
         [&] {
             conversation();
             shell.setShowsSearch(true);
         }},
        {"sheet over a conversation",
         [&] {
             conversation();
             shell.setShowsCreateProject(true);
         }},
    };
    const QKeyCombination keys[] = {
        Qt::Key_Escape,
        Qt::Key_Return,
        Qt::CTRL | Qt::Key_Return,
        Qt::CTRL | Qt::Key_F,
        Qt::CTRL | Qt::Key_BracketLeft,
        Qt::CTRL | Qt::Key_BracketRight,
        Qt::CTRL | Qt::Key_K,
        Qt::CTRL | Qt::Key_N,
        Qt::CTRL | Qt::Key_T,
        Qt::CTRL | Qt::Key_Backslash,
        Qt::CTRL | Qt::SHIFT | Qt::Key_L,
        Qt::CTRL | Qt::Key_Comma,
        Qt::CTRL | Qt::ALT | Qt::Key_1,
        Qt::CTRL | Qt::SHIFT | Qt::Key_E,
    };
    for (const State& state : states) {
        for (QKeyCombination key : keys) {
            const std::string trace =
                std::string(state.name) + ", " + QKeySequence(key).toString().toStdString();
            SCOPED_TRACE(trace);
            shell.setShowsSearch(false);
            shell.setShowsCreateProject(false);
            shell.setShowsSettings(false);
            shell.setSidebarVisible(true);
            state.enter();
            QApplication::processEvents();
            for (QShortcut* shortcut : k.app->window().findChildren<QShortcut*>())
                QObject::connect(
                    shortcut, &QShortcut::activatedAmbiguously, shortcut,
                    [shortcut] {
                        ambiguous << "QShortcut " + shortcut->key().toString() + " of " +
                                         shortcut->parent()->metaObject()->className();
                    },
                    Qt::UniqueConnection);
            k.press(key);
            EXPECT_TRUE(ambiguous.empty()) << ambiguous.join("; ").toStdString();
            ambiguous.clear();
        }
    }
    qInstallMessageHandler(previous);
}

// The sidebar's rows are buttons that never take the keyboard: collapsing a project, declining an
// import or clicking beside the rows leaves it with the composer or the library's search, and
// what the person types next lands there. The project list took it on any click, and swallowed
// the keys that followed.
TEST(KeyboardFocus, ClicksInTheSidebarLeaveTheKeyboardWhereItWas)
{
    KeyboardApp k;
    auto* list = k.app->window().findChild<ProjectList*>();
    ASSERT_NE(list, nullptr);
    const std::string project = k.workspace().projects().at(0).id;
    const std::vector<TypingScreen> screens = typingScreens(k);
    struct Click {
        const char* name;
        std::function<QPoint()> at;
    };
    const Click clicks[] = {
        {"collapse", [&] { return list->projectRect(0).center(); }},
        {"expand", [&] { return list->projectRect(0).center(); }},
        {"decline the import",
         [&] {
             k.workspace().setImportable({SessionInfo{"s1", "/", std::nullopt, std::nullopt}},
                                         Harness::codex(), project);
             QApplication::processEvents();
             return ImportPastPrompt::closeRect(list->promptRect(0)).center();
         }},
        {"beside the rows", [&] { return QPoint(list->width() / 2, list->height() - 4); }},
    };
    for (const TypingScreen& screen : screens) {
        screen.go();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return screen.typist() && QApplication::focusWidget() == screen.typist();
        })) << screen.name;
        for (const Click& click : clicks) {
            SCOPED_TRACE(std::string(screen.name) + ", " + click.name);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, click.at());
            QApplication::processEvents();
            EXPECT_EQ(QApplication::focusWidget(), screen.typist())
                << named(QApplication::focusWidget()).toStdString();
            const QString before = screen.typed();
            k.type("ab");
            EXPECT_EQ(screen.typed(), before + "ab");
        }
    }
}

// The conversation on screen follows a rename of its project from the sidebar: the header names
// the project beside the title, and kept the old name until the person left and came back.
TEST(ConversationPage, FollowsARenameOfItsProject)
{
    KeyboardApp k;
    k.workspace().navigate(Workspace::Screen::conversation(k.conversation));
    auto* pane = qobject_cast<ConversationView*>(k.screen());
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(pane->projectLabel(), nullptr);
    EXPECT_EQ(pane->projectLabel()->text(), "vision");
    pane->composer()->setText("half a thought");

    k.workspace().renameProject(k.workspace().projects().at(0).id, "Vision models");
    EXPECT_EQ(k.screen(), pane);
    EXPECT_EQ(pane->projectLabel()->text(), "Vision models");
    EXPECT_EQ(pane->composer()->text(), "half a thought");
}

} // namespace
} // namespace tollin
