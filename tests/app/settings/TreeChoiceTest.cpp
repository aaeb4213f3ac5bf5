#include "TreeChoice.h"

#include "../ui/Grabs.h"
#include "Files.h"
#include "SettingsStore.h"
#include "TemporaryFolder.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using Tree = TollinSettings::Tree;

struct Cards {
    test::TemporaryFolder folder;
    fs::path url = folder / "settings.toml";
    SettingsStore store{url, [] { return QStringList(); }};
    Cards()
    {
        store.writeSettingsFile(TollinSettings());
        store.reload();
    }
    std::string file() const { return readFile(url).value_or(""); }
};

TEST(TreeChoice, AClickWritesTheLayoutAndTheRingFollowsTheStore)
{
    Cards c;
    TreeChoice choice(c.store);
    choice.show();
    TreeCard* graph = choice.card(Tree::graph);
    TreeCard* indented = choice.card(Tree::indented);
    EXPECT_LT(graph->x(), indented->x());
    EXPECT_TRUE(graph->isSelected());
    EXPECT_FALSE(indented->isSelected());

    QTest::mouseClick(indented, Qt::LeftButton);
    EXPECT_THAT(c.file(), ::testing::HasSubstr("tree = \"indented\""));
    EXPECT_TRUE(indented->isSelected());
    EXPECT_FALSE(graph->isSelected());

    // The card in force writes its value again; nothing changes on screen.
    QTest::mouseClick(indented, Qt::LeftButton);
    EXPECT_THAT(c.file(), ::testing::HasSubstr("tree = \"indented\""));
    EXPECT_TRUE(indented->isSelected());

    // An edit by hand moves the ring too.
    TollinSettings::updateFile(c.url, TollinSettings::Key::tree, std::string("graph"),
                               c.store.settings());
    c.store.reload();
    EXPECT_TRUE(graph->isSelected());

    // While the file does not read, a click changes nothing and the ring stays.
    test::writeTestFile(c.url, "[experiments\n");
    c.store.reload();
    QTest::mouseClick(indented, Qt::LeftButton);
    EXPECT_EQ(c.file(), "[experiments\n");
    EXPECT_TRUE(graph->isSelected());
}

TEST(TreeChoice, TheSampleTreeAndItsMainLine)
{
    // The marked node and its ancestors keep the first column in the graph layout.
    std::vector<int> mainLine;
    for (int node = 0; node < int(TreePicture::nodes.size()); ++node)
        if (TreePicture::onMainLine(node))
            mainLine.push_back(node);
    EXPECT_THAT(mainLine, ::testing::ElementsAre(0, 2, 5));
    std::vector<int> indented;
    for (const TreePicture::Node& node : TreePicture::nodes)
        indented.push_back(node.indentedColumn);
    EXPECT_THAT(indented, ::testing::ElementsAre(0, 1, 1, 2, 2, 2, 3));
}

// Probes of the two drawings: the ink link down the first column only in the graph, and the
// strongest title bar on the marked row in both.
TEST(TreeChoice, TheDrawings)
{
    AppearanceScope scope(Appearance::light);
    auto draw = [](Tree tree) {
        QImage image(136, 88, QImage::Format_ARGB32_Premultiplied);
        image.fill(Palette::paper());
        QPainter painter(&image);
        TreePicture::paint(painter, image.size(), tree);
        return image;
    };
    const QImage graph = draw(Tree::graph), indented = draw(Tree::indented);
    // top = 9; node 2's row centres at 34; the link from node 0 to node 2 runs down x = 16.
    EXPECT_LT(graph.pixelColor(16, 28).lightness() + 40, indented.pixelColor(16, 28).lightness());
    EXPECT_EQ(indented.pixelColor(16, 28), Palette::paper());
    // Node 5's bar at 50%: graph column 0 starts at x 23, indented column 2 at x 41.
    const QColor markedGraph = graph.pixelColor(40, 64), otherGraph = graph.pixelColor(40, 14);
    EXPECT_LT(markedGraph.lightness(), otherGraph.lightness());
    EXPECT_LT(indented.pixelColor(60, 64).lightness(), indented.pixelColor(60, 14).lightness());

    Cards c;
    grabInBothAppearances("tree-choice", [&c](QWidget& sheet, Appearance) {
        auto* layout = new QVBoxLayout(&sheet);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(new TreeChoice(c.store));
    });
}

TEST(TreeChoice, HoverChangesOnlyTheOtherCardsBorder)
{
    Cards c;
    TreeChoice choice(c.store);
    choice.resize(choice.sizeHint());
    choice.show();
    TreeCard* graph = choice.card(Tree::graph);
    TreeCard* indented = choice.card(Tree::indented);
    // The frame's top edge, inside the ring's padding.
    const QPoint edge(indented->width() / 2, 3);
    const QColor restingBorder = indented->grab().toImage().pixelColor(edge);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(indented, &enter);
    QCoreApplication::sendEvent(graph, &enter);
    EXPECT_TRUE(indented->isHovered());
    EXPECT_NE(indented->grab().toImage().pixelColor(edge), restingBorder);
    EXPECT_EQ(indented->grab().toImage().pixelColor(edge), Palette::faint());
    EXPECT_EQ(graph->grab().toImage().pixelColor(edge), Palette::line());
}

// While the file does not read, the row disables the cards: they fade like the other controls,
// ring and all, and the pointer over the other card no longer marks it as clickable.
TEST(TreeChoice, DisabledCardsFadeAndIgnoreThePointer)
{
    AppearanceScope scope(Appearance::light);
    Cards c;
    QWidget row;
    auto* layout = new QVBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* choice = new TreeChoice(c.store);
    layout->addWidget(choice);
    row.show();
    TreeCard* graph = choice->card(Tree::graph);
    TreeCard* indented = choice->card(Tree::indented);
    auto pixel = [](TreeCard* card, int y) {
        return card->grab().toImage().pixelColor(card->width() / 2, y);
    };
    // The ring's stroke at the top of the selected card, the frame's top edge of the other.
    const QColor ring = pixel(graph, 1), border = pixel(indented, 3);

    row.setEnabled(false);
    EXPECT_TRUE(graph->isSelected());
    EXPECT_NE(pixel(graph, 1), ring);
    const QColor fadedBorder = pixel(indented, 3);
    EXPECT_NE(fadedBorder, border);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(indented, &enter);
    EXPECT_EQ(pixel(indented, 3), fadedBorder);

    // Enabled again with the pointer still over it, the card answers it once more.
    row.setEnabled(true);
    EXPECT_EQ(pixel(graph, 1), ring);
    EXPECT_EQ(pixel(indented, 3), Palette::faint());
}

// The cards take Tab like the switches and menus of the other rows, so the layout can be chosen
// from the keyboard: Space picks the card that has the focus.
TEST(TreeChoice, TheKeyboardReachesAndPicksACard)
{
    Cards c;
    QWidget row;
    auto* layout = new QVBoxLayout(&row);
    auto* before = new QLineEdit;
    layout->addWidget(before);
    auto* choice = new TreeChoice(c.store);
    layout->addWidget(choice);
    row.show();
    row.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row));
    before->setFocus();
    ASSERT_TRUE(before->hasFocus());

    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(choice->card(Tree::graph)->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    TreeCard* indented = choice->card(Tree::indented);
    ASSERT_TRUE(indented->hasFocus());
    QTest::keyClick(indented, Qt::Key_Space);
    EXPECT_THAT(c.file(), ::testing::HasSubstr("tree = \"indented\""));
    EXPECT_TRUE(indented->isSelected());
}

// Assistive technology hears each card as a button named by its layout, with the selected trait
// on the layout in force, moving with the ring; pressing it is a click that writes the file. The
// card in force used to be told only by a description "Selected", with no selected trait.
TEST(TreeChoice, AssistiveTechnologyHearsTheCardInForceAsSelected)
{
    Cards c;
    TreeChoice choice(c.store);
    choice.show();
    auto heard = [&](Tree tree) {
        return QAccessible::queryAccessibleInterface(choice.card(tree));
    };
    for (Tree tree : {Tree::graph, Tree::indented}) {
        QAccessibleInterface* card = heard(tree);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->role(), QAccessible::Button);
        EXPECT_EQ(card->text(QAccessible::Name), TreeCard::name(tree));
        EXPECT_FALSE(card->state().checkable);
        ASSERT_NE(card->actionInterface(), nullptr);
        EXPECT_EQ(card->actionInterface()->actionNames(),
                  QStringList{QAccessibleActionInterface::pressAction()});
    }
    EXPECT_TRUE(heard(Tree::graph)->state().selected);
    EXPECT_FALSE(heard(Tree::indented)->state().selected);

    heard(Tree::indented)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_THAT(c.file(), ::testing::HasSubstr("tree = \"indented\""));
    EXPECT_FALSE(heard(Tree::graph)->state().selected);
    EXPECT_TRUE(heard(Tree::indented)->state().selected);
}

} // namespace
} // namespace tollin
