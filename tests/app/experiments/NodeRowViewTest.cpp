#include "NodeRowView.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tollin {
namespace {

Experiment experiment(const std::string& id, std::optional<std::string> parent)
{
    Experiment e;
    e.id = id;
    e.parentID = std::move(parent);
    e.title = "Title " + id;
    return e;
}

// The painted rows reach assistive technology as list items with their title, frozen state
// and selection, and pressing one acts as a click.
TEST(NodeRowView, RowsAreAccessibleListItems)
{
    auto rows =
        ExperimentTree::layOut({experiment("R", std::nullopt), experiment("A", "R")}, {}, {}, true);
    rows[1].runs.push_back(tollin::Run{});
    rows[1].runs.back().result = R"({"loss": 0.5})";
    rows[1].runs.back().status = tollin::Run::Status::succeeded;
    NodeRowView view;
    view.resize(300, 200);
    view.setRows(rows, std::string("A"), true);
    view.show();

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 2);
    QAccessibleInterface* second = list->child(1);
    EXPECT_EQ(second->text(QAccessible::Name), "Title A");
    EXPECT_EQ(second->text(QAccessible::Value), "Frozen");
    EXPECT_EQ(second->text(QAccessible::Description), "succeeded, loss 0.5");
    EXPECT_TRUE(second->state().selected);
    EXPECT_EQ(list->child(0)->text(QAccessible::Value), "Provisional");
    EXPECT_EQ(list->indexOfChild(second), 1);

    QSignalSpy clicked(&view, &NodeRowView::clicked);
    second->actionInterface()->doAction(second->actionInterface()->actionNames().front());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.front().front().value<std::string>(), "A");

    // New rows drop the old interfaces rather than leaving them pointing at other rows.
    view.setRows({rows[0]}, std::nullopt, true);
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_FALSE(list->child(0)->state().selected);
}

TEST(NodeRowView, ClicksHitRowsButNotTheGapsBetweenRoots)
{
    const auto rows = ExperimentTree::layOut(
        {experiment("R", std::nullopt), experiment("S", std::nullopt)}, {}, {}, true);
    NodeRowView view;
    view.resize(300, 200);
    view.setRows(rows, std::nullopt, true);
    view.show();
    QSignalSpy clicked(&view, &NodeRowView::clicked);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(50, 32)); // in the 8-point gap
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(50, 40));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.front().front().value<std::string>(), "S");
    EXPECT_EQ(view.rowAt(QPoint(50, 10)), 0u);
}

} // namespace
} // namespace tollin
