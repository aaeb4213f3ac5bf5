#include "OnboardingView.h"

#include "ChoiceCard.h"
#include "FileSizeLimit.h"
#include "Files.h"
#include "HTTPClient.h"
#include "Reveal.h"
#include "SettingsStore.h"
#include "StarterFixture.h"
#include "TemporaryFolder.h"
#include "Typography.h"

#include <QAccessible>
#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TemporaryFolder;

// How the fake start ends. `held` succeeds once the test lets it go (`release`), so that a test
// may look at the view while it waits however slowly the machine runs.
enum class Ending { succeed, fail, stall, held };

QCoro::Task<> fakeStart(Ending ending, CancelToken cancel, int* started, const bool* release)
{
    ++*started;
    if (ending == Ending::stall || ending == Ending::held) {
        while (!cancel.isCancelled()) {
            if (ending == Ending::held && *release)
                co_return;
            co_await QCoro::sleepFor(10ms);
        }
        throw CancelledError();
    }
    // Well past the 0.3 s after which the view looks busy, also on a loaded machine, where the
    // two timers may otherwise come due in the same turn of the event loop.
    co_await QCoro::sleepFor(1000ms);
    if (ending == Ending::fail)
        throw std::runtime_error("the disk is full");
}

struct IntroFixture {
    TemporaryFolder folder;
    SettingsStore store{folder / "settings.toml", [] { return QStringList(); }};
    std::vector<OnboardingAnswers> finished;
    int started = 0;
    std::optional<CancelToken> lastCancel;
    Ending ending = Ending::succeed;
    bool release = false;
    // When set, the making of the project in place of the fake.
    OnboardingView::Start start;
    std::unique_ptr<OnboardingView> view;

    explicit IntroFixture(OnboardingStep step = OnboardingStep::lab)
    {
        std::vector<std::string> names;
        for (const Harness& harness : Harness::all())
            names.push_back(harness.name);
        store.setAgents(names);
        store.reload();
        make(step);
    }
    void make(OnboardingStep step)
    {
        view = std::make_unique<OnboardingView>(
            step,
            [this](Starter starter, CancelToken cancel) {
                lastCancel = cancel;
                if (start)
                    return start(starter, cancel);
                return fakeStart(ending, cancel, &started, &release);
            },
            [this](const OnboardingAnswers& answers) { finished.push_back(answers); }, store);
        view->setToolCheck([] { return MissingTools(); });
        view->resize(1280, 800);
        view->show();
        view->activateWindow();
        QApplication::setActiveWindow(view.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() != nullptr; }));
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }
    void type(const QString& text)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view.get();
        QTest::keyClicks(target, text);
    }
};

// The starter step over the real making of a project, its archive served from loopback: a
// download that fails, or a Skip while the download stalls, leaves no project folder behind.
TEST(OnboardingView, AFailedOrSkippedStarterLeavesNoFolder)
{
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        StartFixture making;
        if (skip)
            making.serve({200, making.archiveBytes(), {}, 10});
        else
            making.serve({404, "gone", {}, std::nullopt});
        IntroFixture f(OnboardingStep::starter);
        f.start = [&making](Starter starter, CancelToken cancel) {
            return making.start().startTemplateProject(starter, std::move(cancel));
        };
        f.make(OnboardingStep::starter);
        f.key(Qt::Key_2);
        ASSERT_EQ(f.view->answers().starter, Starter::nanochat);
        f.key(Qt::Key_Return);
        ASSERT_TRUE(f.view->isPreparing());
        ASSERT_TRUE(making.server.waitForRequests(1));
        if (skip) {
            // The folder is there while the archive arrives, and goes with the Skip.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !namesIn(making.projects).empty(); }));
            f.key(Qt::Key_Escape);
            EXPECT_EQ(f.finished.size(), 1u);
            EXPECT_TRUE(QTest::qWaitFor([&] { return namesIn(making.projects).empty(); }));
            QTest::qWait(100);
            EXPECT_EQ(f.finished.size(), 1u);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->failure().has_value(); }));
            EXPECT_EQ(*f.view->failure(), "Tollin couldn't set up the template. The templates "
                                          "could not be downloaded: HTTP 404.");
            EXPECT_FALSE(f.view->isPreparing());
            EXPECT_TRUE(f.finished.empty());
        }
        EXPECT_FALSE(f.view->failure() && skip);
        EXPECT_THAT(namesIn(making.projects), ::testing::IsEmpty());
        EXPECT_TRUE(making.store->projects().empty());
    }
}

// On the fourth step: three dots passed, the long current one, two to come; and the one
// accessible name says where the person is.
TEST(OnboardingView, StepDotsShowWhereThePersonIs)
{
    IntroFixture f(OnboardingStep::place);
    QWidget* dots = f.view->stepDots();
    EXPECT_EQ(dots->accessibleName(), "Step 4 of 6");
    QImage image(dots->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    dots->render(&image, {}, {}, QWidget::DrawChildren);
    // The centre of each dot, and the grey of white at its opacity over black.
    const std::pair<int, int> probes[] = {{3, 153}, {15, 153}, {27, 153}, {38, 255},
                                          {53, 255}, {65, 77}, {77, 77}};
    for (const auto& [x, grey] : probes) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(qRed(image.pixel(x, 4)), grey, 3);
    }
    // Between the dots, nothing.
    EXPECT_EQ(qRed(image.pixel(9, 4)), 0);
    EXPECT_EQ(qRed(image.pixel(59, 4)), 0);
    f.view->advance(+1);
    EXPECT_EQ(dots->accessibleName(), "Step 5 of 6");
}

// Every step: its counter, whether Back shows and works, and the primary button's title.
TEST(OnboardingView, StepsShowTheirCounterBackAndButton)
{
    struct Row {
        OnboardingStep step;
        QString counter; // empty: hidden
        bool back;
        QString primary;
    };
    const Row rows[] = {
        {OnboardingStep::lab, "", false, "Continue"},
        {OnboardingStep::agents, "", true, "Continue"},
        {OnboardingStep::harness, "1 of 3", true, "Continue"},
        {OnboardingStep::place, "2 of 3 · Optional", true, "Continue"},
        {OnboardingStep::email, "3 of 3 · Optional", true, "Continue"},
        {OnboardingStep::starter, "", true, "Get started"},
    };
    IntroFixture f;
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.step));
        f.make(row.step);
        EXPECT_EQ(f.view->counterLabel()->isVisible(), !row.counter.isEmpty());
        if (!row.counter.isEmpty()) {
            EXPECT_EQ(f.view->counterLabel()->text(), row.counter);
        }
        EXPECT_EQ(f.view->backButton()->isEnabled(), row.back);
        EXPECT_EQ(f.view->primaryButton()->text(), row.primary);
        // Ctrl+[ moves back only where Back works, and records the direction.
        f.key(Qt::Key_BracketLeft, Qt::ControlModifier);
        EXPECT_EQ(int(f.view->step()), row.back ? int(row.step) - 1 : 0);
        if (row.back) {
            EXPECT_FALSE(f.view->isForward());
        }
    }
    EXPECT_FALSE(onboardingStep(-1));
    EXPECT_FALSE(onboardingStep(6));
    EXPECT_EQ(onboardingStep(4), OnboardingStep::email);
}

TEST(OnboardingView, ContinueWalksForwardAndStopsAtTheEnd)
{
    IntroFixture f;
    for (int step = 1; step <= 4; ++step) {
        f.key(Qt::Key_Return);
        EXPECT_EQ(int(f.view->step()), step);
        EXPECT_TRUE(f.view->isForward());
    }
    f.view->advance(+1);
    f.view->advance(+1); // past the end: nothing
    EXPECT_EQ(f.view->step(), OnboardingStep::starter);
    EXPECT_TRUE(f.finished.empty());
}

// Escape finishes once, also while the sample project is being made; the stalled making is
// cancelled and never finishes a second time.
TEST(OnboardingView, EscapeFinishesOnce)
{
    IntroFixture f(OnboardingStep::starter);
    f.ending = Ending::stall;
    f.key(Qt::Key_1);
    f.key(Qt::Key_Return);
    ASSERT_TRUE(f.view->isPreparing());
    EXPECT_FALSE(f.view->backButton()->isEnabled());
    f.key(Qt::Key_Escape);
    f.key(Qt::Key_Escape);
    ASSERT_EQ(f.finished.size(), 1u);
    EXPECT_EQ(f.finished[0].starter, Starter::piiRedactor);
    ASSERT_TRUE(f.lastCancel);
    EXPECT_TRUE(f.lastCancel->isCancelled());
    QTest::qWait(100);
    EXPECT_EQ(f.finished.size(), 1u);
    EXPECT_FALSE(f.view->isPreparing());
}

TEST(OnboardingView, FinishedAnswersTrimAndDropWhatDoesNotCount)
{
    struct Row {
        std::string email;
        std::optional<Starter> starter;
        std::string idea;
        std::string expectedEmail;
        std::string expectedIdea;
    };
    const Row rows[] = {
        {" ada@example.org ", Starter::own, "  a spam filter ", "ada@example.org",
         "a spam filter"},
        {"ada@example", Starter::own, "x", "", "x"},
        {"", Starter::nanochat, "typed, then another card", "", ""},
        {"  ada@example.org", std::nullopt, "idea", "ada@example.org", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.email);
        IntroFixture f(OnboardingStep::email);
        f.view->emailField()->setFocus();
        f.type(QString::fromStdString(row.email));
        f.view->advance(+1);
        if (row.starter) {
            f.view->chooseStarter(Starter::own);
            f.view->ideaField()->setFocus();
            f.type(QString::fromStdString(row.idea));
            if (*row.starter != Starter::own)
                f.view->chooseStarter(*row.starter);
        }
        f.view->skip();
        ASSERT_EQ(f.finished.size(), 1u);
        const OnboardingAnswers& answers = f.finished[0];
        EXPECT_EQ(answers.email, row.expectedEmail);
        EXPECT_EQ(answers.idea, row.expectedIdea);
        EXPECT_EQ(answers.starter, row.starter);
        EXPECT_EQ(answers.agent, f.store.settings().defaultAgent);
    }
}

// Return does nothing while the entry looks wrong; emptied or valid, it moves on.
TEST(OnboardingView, ReturnWaitsForAPlausibleAddress)
{
    IntroFixture f(OnboardingStep::email);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->emailField()->hasFocus(); }));
    EXPECT_FALSE(f.view->emailLooksWrong());
    f.type("ada@example");
    EXPECT_TRUE(f.view->emailLooksWrong());
    EXPECT_FALSE(f.view->primaryButton()->isEnabled());
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.view->step(), OnboardingStep::email);
    f.type(".org");
    EXPECT_FALSE(f.view->emailLooksWrong());
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.view->step(), OnboardingStep::starter);
    EXPECT_FALSE(f.view->emailField()->hasFocus());
}

// Digits choose the card at their position without changing what the card itself shows; inside
// a text field they are text.
TEST(OnboardingView, DigitsChooseCardsButNotInsideAField)
{
    IntroFixture f(OnboardingStep::harness);
    f.key(Qt::Key_2);
    EXPECT_EQ(f.store.settings().defaultAgent, Harness::all()[1].name);
    EXPECT_TRUE(f.view->cards()[1]->isSelected());
    EXPECT_FALSE(f.view->cards()[0]->isSelected());

    f.view->advance(+1);
    f.key(Qt::Key_2);
    f.key(Qt::Key_3);
    EXPECT_EQ(f.view->answers().places,
              (std::set<TrainingPlace>{TrainingPlace::cloud, TrainingPlace::ownGPUs}));
    EXPECT_EQ(f.view->noteLabel()->text().contains("Cloud GPUs and your own are"), true);
    EXPECT_EQ(f.view->noteSymbol(), "bell");
    f.key(Qt::Key_2);
    EXPECT_TRUE(f.view->noteLabel()->text().contains("Your own GPUs are"));
    f.key(Qt::Key_3);
    EXPECT_TRUE(f.view->noteLabel()->text().isEmpty());
    EXPECT_EQ(f.view->noteSymbol(), "");

    f.view->advance(+2);
    ASSERT_EQ(f.view->step(), OnboardingStep::starter);
    f.key(Qt::Key_4);
    EXPECT_EQ(f.view->answers().starter, Starter::own);
    ASSERT_TRUE(f.view->ideaField()->hasFocus());
    f.type("4 layers");
    EXPECT_EQ(f.view->answers().starter, Starter::own);
    EXPECT_EQ(f.view->ideaField()->text(), "4 layers");
    EXPECT_TRUE(f.view->ideaField()->isVisible());
}

// A digit held down chooses its card once, as a click does: the key's repeats neither flip a
// choice back and forth nor type into the field that the choice brought up.
TEST(OnboardingView, AHeldDigitChoosesItsCardOnce)
{
    IntroFixture f(OnboardingStep::place);
    auto hold = [&](Qt::Key key, int repeats) {
        const QString text(QChar('0' + (key - Qt::Key_0)));
        QTest::keyPress(QApplication::focusWidget(), key);
        for (int repeat = 0; repeat < repeats; ++repeat) {
            // As the window system sends them: a release and a press, both marked as repeats.
            for (QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
                QKeyEvent event(type, key, Qt::NoModifier, text, true);
                QApplication::sendEvent(QApplication::focusWidget(), &event);
            }
        }
        QTest::keyRelease(QApplication::focusWidget(), key);
    };
    hold(Qt::Key_3, 3);
    EXPECT_EQ(f.view->answers().places, (std::set<TrainingPlace>{TrainingPlace::ownGPUs}));

    f.view->advance(+2);
    ASSERT_EQ(f.view->step(), OnboardingStep::starter);
    hold(Qt::Key_4, 3);
    EXPECT_EQ(f.view->answers().starter, Starter::own);
    ASSERT_TRUE(f.view->ideaField()->hasFocus());
    EXPECT_EQ(f.view->ideaField()->text(), "");
    // A digit pressed afresh is text again.
    f.type("44 layers");
    EXPECT_EQ(f.view->ideaField()->text(), "44 layers");
}

// A pick the settings file does not take (broken by hand, or a disk that refuses the write; as
// root, a file size limit) leaves the card in force selected and says why under the cards; a
// pick that is taken afterwards clears the note.
TEST(OnboardingView, AnAgentChoiceNotTakenSaysWhy)
{
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& each :
         {Case{"broken file", "does not read as TOML"}, Case{"full disk", "File too large"}}) {
        SCOPED_TRACE(each.name);
        IntroFixture f(OnboardingStep::harness);
        const std::string before = f.store.settings().defaultAgent;
        const std::optional<std::string> text = readFile(f.store.url());
        ASSERT_TRUE(text.has_value());
        if (std::string_view(each.name) == "broken file") {
            test::writeTestFile(f.store.url(), "[agents]\ndefault = = 1\n");
            f.store.reload();
            ASSERT_TRUE(f.store.problem());
            f.key(Qt::Key_3);
        } else {
            test::FileSizeLimit full(16);
            f.key(Qt::Key_3);
        }
        EXPECT_EQ(f.store.settings().defaultAgent, before);
        for (ChoiceCard* card : f.view->cards())
            EXPECT_EQ(card->isSelected(), card->title().toStdString() == before);
        EXPECT_TRUE(f.view->noteLabel()->isVisible());
        EXPECT_THAT(f.view->noteLabel()->text().toStdString(),
                    ::testing::HasSubstr("Tollin could not save your choice"));
        EXPECT_THAT(f.view->noteLabel()->text().toStdString(), ::testing::HasSubstr(each.reason));

        test::writeTestFile(f.store.url(), *text);
        f.store.reload();
        f.key(Qt::Key_3);
        EXPECT_EQ(f.store.settings().defaultAgent, Harness::all()[2].name);
        EXPECT_TRUE(f.view->noteLabel()->text().isEmpty());
    }
}

TEST(OnboardingView, StarterIsBusyOnlyAfterAMomentAndStartsOnce)
{
    IntroFixture f(OnboardingStep::starter);
    f.ending = Ending::held;
    const qint64 arrow = f.view->primaryButton()->icon().cacheKey();
    f.key(Qt::Key_2);
    QElapsedTimer sinceStart;
    sinceStart.start();
    f.key(Qt::Key_Return);
    f.key(Qt::Key_Return);
    EXPECT_EQ(f.started, 1);
    QTest::qWait(150);
    const bool slow = f.view->isSlow();
    const qint64 icon = f.view->primaryButton()->icon().cacheKey();
    // The busy look may come from 0.3 s on (a coarse timer, up to 5 % early); a loaded machine
    // may have taken that long to come back from the wait, and then there is nothing to check.
    if (sinceStart.elapsed() < 250) {
        EXPECT_FALSE(slow);
        EXPECT_EQ(icon, arrow);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->isSlow(); }, 10000));
    // The busy look: a turning arc in place of the arrow.
    const qint64 busy = f.view->primaryButton()->icon().cacheKey();
    EXPECT_NE(busy, arrow);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return f.view->primaryButton()->icon().cacheKey() != busy; }, 10000));
    EXPECT_TRUE(f.finished.empty());
    f.release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.finished.empty(); }, 10000));
    EXPECT_EQ(f.finished.size(), 1u);
    EXPECT_EQ(f.finished[0].starter, Starter::nanochat);
    EXPECT_FALSE(f.view->isSlow());
    EXPECT_EQ(f.view->primaryButton()->icon().cacheKey(), arrow);
}

TEST(OnboardingView, AFailedStarterSaysWhyAndStays)
{
    IntroFixture f(OnboardingStep::starter);
    f.ending = Ending::fail;
    f.key(Qt::Key_3);
    f.key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->failure().has_value(); }, 3000));
    EXPECT_EQ(*f.view->failure(), "Tollin couldn't set up the template. the disk is full");
    EXPECT_EQ(f.view->noteSymbol(), "wifi.exclamationmark");
    EXPECT_TRUE(f.finished.empty());
    EXPECT_FALSE(f.view->isPreparing());
    EXPECT_TRUE(f.view->cards()[0]->isEnabled());
    // The sentence came in as a row of the page (the page's own reveal left it out: it was not
    // there), and leaves as one when a card is picked, which clears the failure.
    EXPECT_NE(dynamic_cast<RevealEffect*>(f.view->noteLabel()->graphicsEffect()), nullptr);
    f.key(Qt::Key_1);
    EXPECT_FALSE(f.view->failure());
    EXPECT_EQ(f.view->findChildren<LeavingRow*>().size(), 1);
    EXPECT_EQ(OnboardingView::failureMessage(HTTPTransferError("404")),
              "Tollin couldn't download the template. Check your connection and try again.");
    // A download the disk could not hold is told as such, not as a connection to check.
    EXPECT_EQ(OnboardingView::failureMessage(
                  HTTPFileError(std::make_error_code(std::errc::no_space_on_device))),
              "Tollin couldn't save the template on this computer (No space left on device). "
              "Check that the disk has room and try again.");
    // The project's folder could not be made: the reason and the place, in the person's words
    // rather than the library's.
    EXPECT_EQ(OnboardingView::failureMessage(fs::filesystem_error(
                  "could not create the folder", "/home/person/VandrelTollin/PII redactor",
                  std::make_error_code(std::errc::permission_denied))),
              "Tollin couldn't set up the template. Permission denied "
              "(/home/person/VandrelTollin/PII redactor)");
}

TEST(OnboardingView, MissingToolsShowAsBadgesAndANote)
{
    IntroFixture f(OnboardingStep::harness);
    f.view->setToolCheck([] { return missingTools(""); });
    f.view->advance(+1);
    f.view->advance(-1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->missing().size() == 3; }, 3000));
    for (ChoiceCard* card : f.view->cards())
        EXPECT_EQ(card->badge(), "Not installed");
    EXPECT_TRUE(f.view->noteLabel()->text().contains("needs Node.js"));
    EXPECT_TRUE(f.view->noteLabel()->text().contains("Install Node.js"));

    // The warning sign is drawn before the text, in the note's white: the fonts here have none.
    EXPECT_EQ(f.view->noteSymbol(), "exclamationmark.triangle");
    QLabel* note = f.view->noteLabel();
    note->setGraphicsEffect(nullptr); // the label as it stands once arrived
    note->resize(note->sizeHint());
    const QImage image = note->grab().toImage();
    const int symbolEnd = note->contentsRect().left();
    ASSERT_GT(symbolEnd, 10);
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < symbolEnd; ++x)
            lit += image.pixelColor(x, y).alpha() > 128 && image.pixelColor(x, y).lightness() > 200;
    EXPECT_GT(lit, 10);
}

// Two checks meet when the person leaves the agent step and comes back while the first still
// waits on a slow login shell: the first, ending last with the fallback's answer, must not put
// back badges that the newer check has already cleared.
TEST(OnboardingView, AnOlderToolCheckEndingLastKeepsTheNewerAnswer)
{
    IntroFixture f(OnboardingStep::harness);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->missing().empty(); }, 3000));
    struct Shared {
        std::atomic<int> calls{0};
        std::atomic<bool> release{false};
    };
    auto shared = std::make_shared<Shared>();
    f.view->setToolCheck([shared] {
        if (++shared->calls == 1) {
            // The first check: a shell that times out, whose fallback finds no Node.js.
            QElapsedTimer waited;
            waited.start();
            while (!shared->release && waited.elapsed() < 10000)
                std::this_thread::sleep_for(5ms);
            return missingTools("");
        }
        return MissingTools{{"Codex", Harness::Missing::command}};
    });
    f.view->advance(+1);
    f.view->advance(-1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shared->calls == 1; }, 3000));
    f.view->advance(+1);
    f.view->advance(-1);
    const MissingTools newer{{"Codex", Harness::Missing::command}};
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->missing() == newer; }, 3000));

    shared->release = true;
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(f.view->missing(), newer);
    const std::vector<ChoiceCard*> cards = f.view->cards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]->badge(), std::nullopt);
    EXPECT_EQ(cards[1]->badge(), "Not installed");
    EXPECT_EQ(cards[2]->badge(), std::nullopt);
    // Claude Code, the chosen card, is installed: no note under the cards.
    EXPECT_TRUE(f.view->noteLabel()->text().isEmpty());
}

// The login shell's PATH decides; a shell that fails leaves the process's own PATH with the
// usual folders.
TEST(OnboardingView, MissingToolsComeFromTheLoginShell)
{
    TemporaryFolder folder;
    const fs::path tools = folder / "bin";
    fs::create_directories(tools);
    for (const char* name : {"npx", "claude"}) {
        test::writeTestFile(tools / name, "#!/bin/sh\n");
        fs::permissions(tools / name, fs::perms::owner_all);
    }
    const fs::path shell = folder / "fake-shell";
    test::writeTestFile(shell, "#!/bin/sh\nprintf '\\0__VANDREL_TOLLIN_ENV__\\0'\n"
                               "printf 'PATH=" + tools.string() + "\\0'\n"
                               "printf '__VANDREL_TOLLIN_ENV_END__'\n");
    fs::permissions(shell, fs::perms::owner_all);
    const MissingTools found = checkMissingTools(shell.string(), {{"PATH", "/nowhere"}}, 5s);
    EXPECT_EQ(found, (MissingTools{{"Codex", Harness::Missing::command},
                                   {"OpenCode", Harness::Missing::command}}));

    const fs::path failing = folder / "failing-shell";
    test::writeTestFile(failing, "#!/bin/sh\nexit 3\n");
    fs::permissions(failing, fs::perms::owner_all);
    const MissingTools fallback =
        checkMissingTools(failing.string(), {{"PATH", tools.string()}, {"HOME", "/h"}}, 5s);
    EXPECT_EQ(fallback, found);
}

// The three looks of a card, probed in the middle of its fill and on its border.
TEST(ChoiceCard, LooksFollowSelectionAndHover)
{
    struct Row {
        bool selected;
        bool hovered;
        int fill;   // the grey level over black
        int border; // the grey level of the border over black
    };
    const Row rows[] = {{true, false, 255, 255}, {false, true, 33, 77}, {false, false, 20, 44}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.selected) + std::to_string(row.hovered));
        QWidget ground;
        ground.setStyleSheet("background: black;");
        ground.resize(300, 220);
        ChoiceCard card("cloud", "Cloud GPUs", std::nullopt, std::nullopt, 2, &ground);
        card.setGeometry(20, 20, 176, 140);
        card.setSelected(row.selected);
        ground.show();
        if (row.hovered) {
            QEnterEvent enter(QPointF(5, 70), QPointF(25, 90), QPointF(25, 90));
            QApplication::sendEvent(&card, &enter);
        }
        EXPECT_EQ(card.isHovered(), row.hovered);
        QImage image(card.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        card.render(&image, {}, {}, QWidget::DrawChildren);
        EXPECT_NEAR(qRed(image.pixel(100, 70)), row.fill, 3);
        EXPECT_NEAR(qRed(image.pixel(1, 70)), row.border, 8);
        // The selected card's text is blue, the others' white.
        bool blue = false;
        for (int x = 18; x < 150; ++x)
            for (int y = 100; y < 125; ++y)
                blue |= qBlue(image.pixel(x, y)) > 120 && qRed(image.pixel(x, y)) < 60;
        EXPECT_EQ(blue, row.selected);
    }
}

// A screen reader hears which card is the one chosen and which agent is not installed, and can
// press any card as a click does.
TEST(ChoiceCard, AssistiveTechnologyHearsTheChoiceAndTheBadge)
{
    IntroFixture f(OnboardingStep::harness);
    auto selection = [&] {
        std::vector<bool> selected;
        for (ChoiceCard* card : f.view->cards()) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(card);
            EXPECT_TRUE(accessible);
            if (!accessible)
                return selected;
            EXPECT_EQ(accessible->role(), QAccessible::Button);
            EXPECT_EQ(accessible->text(QAccessible::Name), card->accessibleName());
            selected.push_back(accessible->state().selected);
        }
        return selected;
    };
    EXPECT_EQ(selection(), (std::vector<bool>{true, false, false}));

    QAccessibleInterface* third = QAccessible::queryAccessibleInterface(f.view->cards()[2]);
    ASSERT_TRUE(third && third->actionInterface());
    third->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return f.store.settings().defaultAgent == Harness::all()[2].name; }, 3000));
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, true}));

    auto descriptions = [&] {
        std::vector<QString> texts;
        for (ChoiceCard* card : f.view->cards())
            texts.push_back(
                QAccessible::queryAccessibleInterface(card)->text(QAccessible::Description));
        return texts;
    };
    EXPECT_EQ(descriptions(), (std::vector<QString>{"", "", ""}));
    f.view->setToolCheck([] { return MissingTools{{"Codex", Harness::Missing::command}}; });
    f.view->advance(+1);
    f.view->advance(-1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.view->missing().size() == 1; }, 3000));
    EXPECT_EQ(descriptions(), (std::vector<QString>{"", "Not installed", ""}));
}

// Every agent and starter card shows its whole line in its two lines; only a line that runs on
// past them is cut, and then at the end of the second.
TEST(ChoiceCard, ALineIsCutOnlyWhenItNeedsMoreThanTwoLines)
{
    for (OnboardingStep step : {OnboardingStep::harness, OnboardingStep::starter}) {
        IntroFixture f(step);
        for (ChoiceCard* card : f.view->cards()) {
            SCOPED_TRACE(card->title().toStdString());
            const QStringList lines = card->shownLines();
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_LE(lines.size(), 2);
            EXPECT_FALSE(lines.join("").contains(QChar(0x2026)));
            EXPECT_EQ(lines.join(" ").simplified(), card->accessibleName().section(", ", 1));
        }
    }
    QFont font = systemFont(12.5);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1);
    struct Case {
        const char* text;
        int lines;
        bool cut;
    } cases[] = {
        {"Short.", 1, false},
        {"Anthropic's agent, on your Claude plan or API key.", 2, false},
        {"A line that goes on and on, well past anything two narrow lines of a card could "
         "ever hold.",
         2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QStringList lines = cardLines(c.text, font, 160, 2);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.last().endsWith(QChar(0x2026)), c.cut);
        for (const QString& line : lines)
            EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), 160.5);
    }
}

} // namespace
} // namespace tollin
