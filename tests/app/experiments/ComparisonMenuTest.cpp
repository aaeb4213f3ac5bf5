#include "ComparisonMenu.h"

#include "../ui/Grabs.h"
#include "TemporaryFolder.h"
#include "TreeFixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

tollin::Run runOf(std::string id, std::string node, std::int64_t number, Run::Status status)
{
    tollin::Run run;
    run.id = std::move(id);
    run.experimentID = std::move(node);
    run.number = number;
    run.status = status;
    return run;
}

TEST(ComparisonMenu, ItemsAndLabelFollowWhatIsCompared)
{
    ExperimentTree::Node warmup;
    warmup.experiment.id = "warmup";
    warmup.experiment.title = "Warmup";
    const ComparisonMenu::Nodes nodes{warmup};
    using Status = tollin::Run::Status;
    const std::vector<tollin::Run> comparable = {runOf("r4", "warmup", 4, Status::succeeded),
                                                 runOf("r2", "gone", 2, Status::failed)};
    const QString dot = QString::fromUtf8(" \u00b7 ");
    struct Case {
        const char* name;
        std::optional<std::string> comparing;
        QString label;
        std::vector<bool> checked;
    };
    const std::vector<Case> table = {
        {"nothing compared", std::nullopt, "Compare", {false, false}},
        {"the first", "r4", "Against #4", {true, false}},
        {"the second", "r2", "Against #2", {false, true}},
        {"a run no longer offered", "r9", "Compare", {false, false}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComparisonMenu::labelFor(ComparisonMenu::picked(comparable, c.comparing)),
                  c.label);
        const auto items = ComparisonMenu::items(comparable, c.comparing, nodes);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].title, "#4  Warmup" + dot + "succeeded");
        EXPECT_EQ(items[1].title, "#2  archived node" + dot + "failed");
        EXPECT_EQ(items[0].checked, c.checked[0]);
        EXPECT_EQ(items[1].checked, c.checked[1]);
    }
}

// An ended run's item tells how it ended in the words its heading uses: the exit code of a
// succeeded or failed run, none of a cancelled one.
TEST(ComparisonMenu, ItemsTellHowAnEndedRunExited)
{
    ExperimentTree::Node warmup;
    warmup.experiment.id = "warmup";
    warmup.experiment.title = "Warmup";
    using Status = tollin::Run::Status;
    struct Case {
        Status status;
        std::optional<std::int32_t> exitCode;
        const char* words;
    };
    const std::vector<Case> table = {
        {Status::succeeded, 0, "succeeded, exit 0"}, {Status::failed, 3, "failed, exit 3"},
        {Status::failed, -9, "failed, exit -9"},     {Status::failed, std::nullopt, "failed"},
        {Status::cancelled, 143, "cancelled"},       {Status::running, std::nullopt, "running"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.words);
        tollin::Run run = runOf("r7", "warmup", 7, c.status);
        run.exitCode = c.exitCode;
        const auto items = ComparisonMenu::items({run}, std::nullopt, {warmup});
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].title.toStdString(), std::string("#7  Warmup \u00b7 ") + c.words);
    }
}

// A node title written over several lines, or with a tab, makes an item of one line: a menu
// would show what follows the tab apart, as the item's shortcut, and a line break as a second line.
TEST(ComparisonMenu, ItemsOfTitlesWithBreaksAreOneLine)
{
    const QString dot = QString::fromUtf8(" \u00b7 ");
    const std::pair<const char*, QString> cases[] = {
        {"LR\t3e-5", "LR 3e-5"},
        {"Learning rate\nwarmup", "Learning rate warmup"},
        {"Learning rate\r\nwarmup\u2028long", "Learning rate  warmup long"},
    };
    for (const auto& [title, shown] : cases) {
        SCOPED_TRACE(title);
        ExperimentTree::Node node;
        node.experiment.id = "n";
        node.experiment.title = title;
        const auto items = ComparisonMenu::items(
            {runOf("r1", "n", 1, tollin::Run::Status::succeeded)}, std::nullopt, {node});
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].title, "#1  " + shown + dot + "succeeded");
    }
}

TEST(ComparisonMenu, WithNothingToCompareItIsOffAndSaysWhy)
{
    test::TemporaryFolder folder;
    auto store = std::make_shared<ProjectStore>(folder / "db.sqlite");
    Project project = store->createProject("vision", {(folder / "vision").string()});
    ExperimentTree tree{Lab{store, project, folder / "Runs", "/nonexistent"}};
    ComparisonMenu menu(tree);
    EXPECT_EQ(menu.labelText(), "Compare");
    EXPECT_FALSE(menu.isEnabled());
    EXPECT_EQ(menu.toolTip(), "No other run brought the same telemetry.toml");
    EXPECT_TRUE(menu.menu()->actions().isEmpty());
}

// An agent writes the node titles: an ampersand in one is a character of the title, not the mark
// of a key that picks the item.
TEST(ComparisonMenu, AnAmpersandInANodesTitleIsText)
{
    test::TreeFixture fixture;
    const Experiment ablation = fixture.node("ablation", std::nullopt, "R&D & ablation");
    const Experiment baseline = fixture.node("baseline");
    for (const Experiment& e : {ablation, baseline}) {
        const std::string id = newId();
        const auto directory = fixture.folder / "runs" / id;
        test::writeTestFile(directory / "src" / "telemetry.toml",
                            "[[panel]]\ntitle = \"Loss\"\ny = \"loss\"\n");
        fixture.store->createRun(id, e, "c1", directory);
        fixture.store->markRunning(id, 4242);
    }
    ComparisonMenu menu(fixture.tree);
    fixture.tree.setSelection(baseline.id);
    fixture.tree.read();
    const QList<QAction*> actions = menu.menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_TRUE(actions[0]->text().contains("R&&D && ablation"))
        << actions[0]->text().toStdString();
}

// The tree's rows change while the menu is open (an agent adds a node, another run ends): the
// item the person has reached stays theirs, and Return or the click under way picks it.
TEST(ComparisonMenu, AnOpenMenuKeepsTheReachedItemWhileTheRowsChange)
{
    test::TreeFixture fixture;
    const Experiment sweep = fixture.node("sweep");
    const Experiment baseline = fixture.node("baseline");
    const auto addRun = [&](const Experiment& e, tollin::Run::Status status) {
        const std::string id = newId();
        const auto directory = fixture.folder / "runs" / id;
        test::writeTestFile(directory / "src" / "telemetry.toml",
                            "[[panel]]\ntitle = \"Loss\"\ny = \"loss\"\n");
        fixture.store->createRun(id, e, "c1", directory);
        if (status != tollin::Run::Status::queued)
            fixture.store->markRunning(id, 4242);
        return id;
    };
    const std::string first = addRun(sweep, tollin::Run::Status::running);
    const std::string second = addRun(sweep, tollin::Run::Status::running);
    addRun(baseline, tollin::Run::Status::running);
    ComparisonMenu menu(fixture.tree);
    fixture.tree.setSelection(baseline.id);
    fixture.tree.read();
    QMenu* list = menu.menu();
    list->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    QTest::keyClick(list, Qt::Key_End);
    QAction* reached = list->activeAction();
    ASSERT_NE(reached, nullptr);
    ASSERT_TRUE(reached->text().startsWith("#1 "));

    const Experiment added = fixture.node("added");
    addRun(added, tollin::Run::Status::queued); // not comparable while queued
    fixture.tree.read();
    EXPECT_EQ(list->activeAction(), reached);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(fixture.tree.comparing(), first);

    // A click whose release comes after the rows changed picks what was pressed.
    list->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    QAction* pressed = list->actions().at(2); // after "Stop comparing" and its divider
    ASSERT_TRUE(pressed->text().startsWith("#2 "));
    const QPoint on = list->actionGeometry(pressed).center();
    QTest::mousePress(list, Qt::LeftButton, {}, on);
    addRun(added, tollin::Run::Status::queued);
    fixture.tree.read();
    QTest::mouseRelease(list, Qt::LeftButton, {}, on);
    EXPECT_EQ(fixture.tree.comparing(), second);
}

// A project of hundreds of runs that brought the same telemetry.toml: the menu stays on the screen,
// one run under the other, and the oldest run can be reached and picked.
TEST(ComparisonMenu, HundredsOfRunsStayOnTheScreen)
{
    const AppearanceScope light(Appearance::light); // the application's own style
    test::TreeFixture fixture;
    const Experiment sweep = fixture.node("sweep");
    const Experiment baseline = fixture.node("baseline");
    const auto addRun = [&](const Experiment& e) {
        const std::string id = newId();
        const auto directory = fixture.folder / "runs" / id;
        test::writeTestFile(directory / "src" / "telemetry.toml",
                            "[[panel]]\ntitle = \"Loss\"\ny = \"loss\"\n");
        fixture.store->createRun(id, e, "c1", directory);
        fixture.store->finishRun(id, tollin::Run::Status::succeeded, 0, std::nullopt);
        return id;
    };
    const std::string oldest = addRun(sweep);
    for (int i = 0; i < 399; ++i)
        addRun(sweep);
    addRun(baseline);
    ComparisonMenu menu(fixture.tree);
    fixture.tree.setSelection(baseline.id);
    fixture.tree.read();
    QMenu* list = menu.menu();
    ASSERT_EQ(list->actions().size(), 400);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    list->popup(screen.topLeft());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    EXPECT_LE(list->width(), screen.width());
    EXPECT_LE(list->height(), screen.height());
    const int column = list->actionGeometry(list->actions().front()).left();
    for (QAction* action : list->actions())
        ASSERT_EQ(list->actionGeometry(action).left(), column) << action->text().toStdString();

    // The oldest run is the last item: brought into sight, it is picked like any other.
    QTest::keyClick(list, Qt::Key_End);
    QAction* last = list->actions().back();
    EXPECT_EQ(list->activeAction(), last);
    EXPECT_TRUE(list->rect().contains(list->actionGeometry(last)));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(fixture.tree.comparing(), oldest);
}

} // namespace
} // namespace tollin
