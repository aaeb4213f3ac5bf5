#include "SettingsPage.h"

#include "Fixture.h"
#include "LogCapture.h"
#include "SettingText.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tollin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Pane = SettingsPane::Kind;

struct Page : test::SettingsFixture {
    SettingsPage page{*workspace, shell, store, hooks()};

    QStringList rows() const
    {
        QStringList ids;
        for (const QString& item : page.shownItems())
            if (item.startsWith("row:"))
                ids << item.mid(4);
        return ids;
    }
};

TEST(SettingsPage, APaneWithItsTitleRowsAndSeparators)
{
    Page p;
    p.shell.setSettingsPane({Pane::environment, {}});
    EXPECT_THAT(p.page.shownItems(),
                ElementsAre("title:Environment", "row:hf-token", "separator",
                            "row:agents.pass_api_keys", "separator", "row:shell-environment"));
    p.shell.setSettingsPane({Pane::literature, {}});
    EXPECT_THAT(p.page.shownItems(), ElementsAre("title:Literature", "row:openalex-key"));
    p.shell.setSettingsPane(SettingsPane::project("5D5D5D5D-0000-4000-8000-000000000000"));
    EXPECT_THAT(p.page.shownItems(), ElementsAre("title:Project"));
}

TEST(SettingsPage, Searches)
{
    Page p;
    p.shell.setSettingsPane({Pane::appearance, {}});
    struct Case {
        const char* query;
        std::vector<const char*> items; // what the page lists, headings and rows
    };
    const std::vector<Case> cases = {
        {" \t ", // white space only: the pane as it is
         {"row:appearance.theme", "row:appearance.transcript_size", "row:appearance.code_font"}},
        {"which keys", {"heading:General", "row:composer.send"}},          // the detail only
        {"max_runs", {"heading:Experiments", "row:experiments.max_runs"}}, // the id only
        {"THÈME", {"heading:Appearance", "row:appearance.theme"}},         // case and accents
        {"always adds", {"none:No setting matches \u201Calways adds\u201D."}}, // a hint only
        {"  remove ", {"heading:vision", "row:remove-" }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        p.shell.setSettingsQuery(QString::fromUtf8(c.query));
        QStringList items = p.page.shownItems();
        ASSERT_FALSE(items.isEmpty());
        const bool searching = QString::fromUtf8(c.query).trimmed() != "";
        EXPECT_EQ(items.takeFirst(), searching ? "title:Results" : "title:Appearance");
        items.removeAll("separator");
        ASSERT_EQ(items.size(), qsizetype(c.items.size())) << items.join(", ").toStdString();
        for (size_t i = 0; i < c.items.size(); ++i)
            EXPECT_TRUE(items[i].startsWith(QString::fromUtf8(c.items[i])))
                << items[i].toStdString();
    }
    // The groups follow the rail, a project's pane before Advanced.
    p.shell.setSettingsQuery("o");
    QStringList headings;
    for (const QString& item : p.page.shownItems())
        if (item.startsWith("heading:"))
            headings << item.mid(8);
    EXPECT_THAT(headings, ElementsAre("General", "Appearance", "Agents", "Environment",
                                      "Experiments", "Literature", "vision", "Advanced"));
    // Clearing the search comes back to the pane.
    p.shell.setSettingsQuery("");
    EXPECT_EQ(p.page.shownItems().first(), "title:Appearance");
}

// What the column shows as a person sees it: its visible widgets from top to bottom, named as
// shownItems names them.
QStringList onScreen(SettingsPage& page)
{
    QCoreApplication::sendPostedEvents(); // the layouts
    QWidget* column = page.widget()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<QWidget*> visible;
    for (QWidget* widget : column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (widget->isVisible() && widget != page.problems())
            visible.push_back(widget);
    std::stable_sort(visible.begin(), visible.end(),
                     [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    QStringList items;
    int bottom = 0;
    for (QWidget* widget : visible) {
        EXPECT_GE(widget->y(), bottom) << "overlapping widgets"; // one under the other
        bottom = widget->geometry().bottom() + 1;
        if (auto* row = qobject_cast<SettingRow*>(widget))
            items << "row:" + row->setting().id;
        else if (auto* label = qobject_cast<QLabel*>(widget))
            items << label->objectName() + ":" + label->text();
        else
            items << "separator";
    }
    if (!items.isEmpty() && items.first().startsWith(":")) // the page's title has no name
        items.first() = "title" + items.first();
    return items;
}

// A search typed letter by letter, erased, and replaced shows at every step what a page made
// for that query shows, on screen as in its list: what left is hidden, what came is in its place.
TEST(SettingsPage, TypingShowsWhatAFreshPageShows)
{
    Page p;
    p.shell.setSettingsPane({Pane::environment, {}});
    p.page.resize(900, 700);
    p.page.show();
    const char* queries[] = {"r", "re",  "rem", "remo", "remov",  "remove", "remo", "re", "r",
                             "",  "key", "k",   "ö",    "folder", "zzz",    "re",   ""};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        p.shell.setSettingsQuery(QString::fromUtf8(query));
        SettingsPage fresh(*p.workspace, p.shell, p.store, p.hooks());
        const QStringList expected = fresh.shownItems();
        EXPECT_EQ(p.page.shownItems(), expected);
        EXPECT_EQ(onScreen(p.page), expected);
    }
}

TEST(SettingsPage, RowsAreKeptAcrossRedrawings)
{
    Page p;
    p.shell.setSettingsPane({Pane::experiments, {}});
    SettingRow* runs = p.page.row("experiments.max_runs");
    ASSERT_NE(runs, nullptr);
    p.store.setSetting(TollinSettings::Key::maxRuns, std::int64_t(3));
    p.shell.setSettingsQuery("runs");
    p.shell.setSettingsQuery("");
    p.shell.setSettingsPane({Pane::general, {}});
    p.shell.setSettingsPane({Pane::experiments, {}});
    EXPECT_EQ(p.page.row("experiments.max_runs"), runs);
    // The kept row shows the new reading: 3 is among the choices now.
    EXPECT_EQ(runs->setting().control.choices.size(), 6u);

    // A project's folders added since reach the kept row's detail.
    p.shell.setSettingsPane(SettingsPane::project(QString::fromStdString(p.project.id)));
    SettingRow* folders = p.page.row("folders-" + QString::fromStdString(p.project.id));
    p.workspace->addFolder("/src/vision-data", p.project.id);
    EXPECT_EQ(p.page.row("folders-" + QString::fromStdString(p.project.id)), folders);
    EXPECT_EQ(folders->text()->detail()->text(), "/src/vision\n/src/vision-data");
}

TEST(SettingsPage, FileProblemsAndTheControlsTheyDisable)
{
    Page p;
    p.shell.setSettingsPane({Pane::advanced, {}});
    EXPECT_TRUE(p.page.problems()->isHidden());

    test::writeTestFile(p.url, "[notifications]\nsound = \"No Such Chime\"\n");
    p.store.reload();
    EXPECT_EQ(p.page.problems()->title(),
              "settings.toml has problems. Tollin uses the default for each.");
    ASSERT_EQ(p.page.problems()->lines().size(), 1);
    EXPECT_THAT(p.page.problems()->lines()[0].toStdString(),
                HasSubstr("notifications.sound names \"No Such Chime\""));
    EXPECT_TRUE(p.page.problems()->openButton()->isHidden());

    test::writeTestFile(p.url, "[notifications\n");
    p.store.reload();
    EXPECT_EQ(p.page.problems()->title(),
              "settings.toml is not valid TOML, so Tollin is not reading it.");
    ASSERT_EQ(p.page.problems()->lines().size(), 1); // the warnings are not shown with it
    EXPECT_THAT(p.page.problems()->lines()[0].toStdString(),
                HasSubstr(". Settings stay as they were until it is fixed."));
    EXPECT_FALSE(p.page.problems()->openButton()->isHidden());
    static_cast<QPushButton*>(p.page.problems()->openButton())->click();
    EXPECT_THAT(p.opened, ElementsAre(p.url));

    // A switch is disabled; the actions and the file's own buttons still work.
    EXPECT_FALSE(p.page.row("advanced.log_agent_traffic")->control()->isEnabled());
    EXPECT_TRUE(p.page.row("onboarding")->control()->isEnabled());
    EXPECT_TRUE(p.page.row("settings-file")->control()->isEnabled());

    test::writeTestFile(p.url, "[power]\nstay_awake = true\n");
    p.store.reload();
    EXPECT_TRUE(p.page.problems()->isHidden());
    EXPECT_TRUE(p.page.row("advanced.log_agent_traffic")->control()->isEnabled());
}

TEST(SettingsPage, RemovingAProject)
{
    Page p;
    Project other = p.projects->createProject("rubric", {"/src/rubric"});
    p.workspace->reload();
    const SettingsPane visionPane = SettingsPane::project(QString::fromStdString(p.project.id));
    p.shell.setSettingsPane(visionPane);
    SettingRow* remove = p.page.row("remove-" + QString::fromStdString(p.project.id));
    ASSERT_NE(remove, nullptr);

    // Cancel, the default, keeps everything.
    static_cast<QPushButton*>(remove->control()->control())->click();
    ASSERT_NE(p.page.removalAlert(), nullptr);
    EXPECT_EQ(p.page.removalAlert()->text(), "Remove vision from Tollin?");
    EXPECT_EQ(p.page.removalAlert()->defaultButton()->text(), "Cancel");
    p.page.removalAlert()->defaultButton()->click();
    QTest::qWait(1);
    EXPECT_EQ(p.workspace->projects().size(), 2u);
    EXPECT_EQ(p.shell.settingsPane(), visionPane);

    // A removal that fails is said and logged, and the page stays on the project.
    p.addTrigger("CREATE TRIGGER keep BEFORE DELETE ON project "
                 "BEGIN SELECT RAISE(ABORT, 'the store keeps it'); END;");
    test::LogCapture log;
    static_cast<QPushButton*>(remove->control()->control())->click();
    for (QAbstractButton* button : p.page.removalAlert()->buttons())
        if (button->text() == "Remove")
            button->click();
    QTest::qWait(1);
    ASSERT_EQ(p.alerts.size(), 1u);
    EXPECT_EQ(p.alerts[0][0], "Tollin could not remove vision.");
    EXPECT_THAT(p.alerts[0][1].toStdString(), HasSubstr("the store keeps it"));
    EXPECT_THAT(test::LogCapture::lines(),
                ::testing::Contains(HasSubstr("could not remove the project")));
    EXPECT_EQ(p.shell.settingsPane(), visionPane);
    p.addTrigger("DROP TRIGGER keep;");

    // From the search results while another pane is shown: the pane stays.
    p.shell.setSettingsPane({Pane::general, {}});
    p.shell.setSettingsQuery("remove");
    SettingRow* removeOther = p.page.row("remove-" + QString::fromStdString(other.id));
    static_cast<QPushButton*>(removeOther->control()->control())->click();
    for (QAbstractButton* button : p.page.removalAlert()->buttons())
        if (button->text() == "Remove")
            button->click();
    QTest::qWait(1);
    EXPECT_EQ(p.workspace->projects().size(), 1u);
    EXPECT_EQ(p.shell.settingsPane(), (SettingsPane{Pane::general, {}}));

    // The shown project's removal leaves the page on General.
    p.shell.setSettingsQuery("");
    p.shell.setSettingsPane(visionPane);
    static_cast<QPushButton*>(remove->control()->control())->click();
    for (QAbstractButton* button : p.page.removalAlert()->buttons())
        if (button->text() == "Remove")
            button->click();
    QTest::qWait(1);
    EXPECT_TRUE(p.workspace->projects().empty());
    EXPECT_EQ(p.shell.settingsPane(), (SettingsPane{Pane::general, {}}));
    // Each removal reloads the library; the last reload lands before the page goes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p.workspace->library().isReloading(); }, 10000));
}

// The rows the keyboard visits from the first control of the column, pressing Tab until the focus
// leaves the column or comes back round: each row once, however many stops it has.
QStringList rowsTabbedThrough(SettingsPage& page, const QStringList& shown)
{
    QWidget* first = nullptr;
    for (const QString& item : shown)
        if (item.startsWith("row:") && !first)
            for (QWidget* widget : page.row(item.mid(4))->findChildren<QWidget*>())
                if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() &&
                    widget->isEnabled()) {
                    first = widget;
                    break;
                }
    if (!first)
        return {};
    first->setFocus(Qt::TabFocusReason);
    QStringList rows;
    for (int presses = 0; presses < 100; ++presses) {
        QWidget* focused = QApplication::focusWidget();
        QWidget* item = focused;
        while (item && !qobject_cast<SettingRow*>(item))
            item = item->parentWidget();
        if (!item || (presses > 0 && focused == first))
            break;
        const QString id = "row:" + static_cast<SettingRow*>(item)->setting().id;
        if (rows.isEmpty() || rows.last() != id)
            rows << id;
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return rows;
}

// Rows are kept and reused from one drawing to the next: after the panes and searches that made
// them in another order, Tab still goes down the column as it is shown.
TEST(SettingsPage, TabGoesDownTheColumnAsShown)
{
    struct Case {
        const char* what;
        std::vector<std::pair<Pane, QString>> visits; // the pane and query, in turn
    };
    const std::vector<Case> cases = {
        {"a search after Advanced and General",
         {{Pane::advanced, ""}, {Pane::general, ""}, {Pane::general, "o"}}},
        {"a project's pane after a search for its last row",
         {{Pane::general, "remove"}, {Pane::project, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.page.resize(900, 700);
        p.page.show();
        p.page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&p.page));
        for (const auto& [pane, query] : c.visits) {
            p.shell.setSettingsPane(
                pane == Pane::project ? SettingsPane::project(QString::fromStdString(p.project.id))
                                      : SettingsPane{pane, {}});
            p.shell.setSettingsQuery(query);
        }
        QCoreApplication::sendPostedEvents();
        QStringList shown = p.page.shownItems().filter(QRegularExpression("^row:"));
        ASSERT_GE(shown.size(), 2);
        EXPECT_EQ(rowsTabbedThrough(p.page, shown).join(", ").toStdString(),
                  shown.join(", ").toStdString());
    }
}

// Long words of the person's own (a project's name, a search typed or pasted) wrap within the
// column: they never widen it past the page, which would cut them and every control at the
// trailing edge out of sight.
TEST(SettingsPage, LongNamesAndSearchesWrapWithinThePage)
{
    struct Case {
        const char* what;
        bool projectPane; // else General
        QString query;
    };
    const std::vector<Case> cases = {
        {"the title of the project's pane", true, ""},
        {"the project's heading in the results", false, "remove"},
        {"a search that matches nothing", false,
         "how do I keep the computer from sleeping while my agents are running tonight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.projects->renameProject(p.project.id, "Reproducing the scaling laws of sparse mixture "
                                                "of experts language models on a budget");
        p.workspace->reload();
        p.page.resize(460, 500);
        p.page.show();
        p.shell.setSettingsPane(c.projectPane
                                    ? SettingsPane::project(QString::fromStdString(p.project.id))
                                    : SettingsPane{Pane::general, {}});
        p.shell.setSettingsQuery(c.query);
        ASSERT_GE(onScreen(p.page).size(), 2);
        const int edge = p.page.viewport()->width() - 44; // the column's right padding
        QWidget* column =
            p.page.widget()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* widget : column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (widget->isVisible()) {
                EXPECT_LE(widget->mapTo(p.page.viewport(), QPoint(widget->width(), 0)).x(), edge)
                    << widget->metaObject()->className() << " "
                    << widget->objectName().toStdString();
            }
        }
    }
}

// Another pane, or other results, open at the top with their title in sight, wherever the page
// was scrolled before; a redrawing for a change of the settings keeps the person's place.
TEST(SettingsPage, AnotherPaneOrSearchStartsAtTheTop)
{
    struct Case {
        const char* what;
        Pane pane;
        QString query;
        std::function<void(Page&)> change;
        bool toTheTop;
    };
    const std::vector<Case> cases = {
        {"a pane chosen after a search", Pane::general, "e",
         [](Page& p) {
             p.shell.setSettingsQuery("");
             p.shell.setSettingsPane({Pane::experiments, {}});
         },
         true},
        {"another pane", Pane::experiments, "",
         [](Page& p) {
             p.shell.setSettingsPane({Pane::advanced, {}});
         },
         true},
        {"a search typed over a pane", Pane::experiments, "",
         [](Page& p) { p.shell.setSettingsQuery("o"); }, true},
        {"a search typed further", Pane::general, "e",
         [](Page& p) { p.shell.setSettingsQuery("ex"); }, true},
        {"a setting changed", Pane::general, "e",
         [](Page& p) { p.store.setSetting(TollinSettings::Key::maxRuns, std::int64_t(3)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page p;
        p.page.resize(700, 300);
        p.page.show();
        p.shell.setSettingsPane({c.pane, {}});
        p.shell.setSettingsQuery(c.query);
        QCoreApplication::processEvents();
        QScrollBar* bar = p.page.verticalScrollBar();
        ASSERT_GT(bar->maximum(), 100);
        bar->setValue(bar->maximum());
        const int scrolled = bar->value();
        c.change(p);
        QCoreApplication::processEvents();
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), c.toTheTop ? 0 : scrolled);
    }
}

} // namespace
} // namespace tollin
