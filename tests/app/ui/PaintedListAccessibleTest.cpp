/*
 * Walks the accessibility tree that PaintedListAccessible builds over a painted list, asking
 * through QAccessibleInterface as assistive technology would. The Rows widget answers the
 * PaintedRows questions from a vector of records and logs the presses and pins that reach it. Each
 * test shows a list, takes the interface of the whole, goes down to rows and parts, and compares
 * what it hears with the records and logs. Rows and parts are known by index, so replacing the
 * records must be followed by forgetting the rows built for the old ones.
 */
#include "PaintedListAccessible.h"

#include <QAbstractScrollArea>
#include <QAccessible>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tollin {
namespace {

const QString kPress = QAccessibleActionInterface::pressAction();

// A painted list of 20-pixel rows: a row may be pinned (a second action) and may hold parts,
// each a 40-pixel-wide cell of the row; the first part is a link, the others buttons. It keeps
// what assistive technology pressed.
class Rows : public QAbstractScrollArea, public PaintedRows {
    Q_OBJECT

public:
    struct Row {
        QString name;
        bool pinnable = false;
        // With the defaults, {"plain"} is a whole row: no second action and no parts.
        std::vector<QString> parts{};
    };

    explicit Rows(std::vector<Row> rows) : m_rows(std::move(rows))
    {
        // Q_OBJECT gives this class its own staticMetaObject; without the macro the name would be
        // the inherited one of QAbstractScrollArea. Installing in the constructor puts it ahead of
        // a test's first query.
        PaintedListAccessible::install(staticMetaObject.className());
        resize(300, 200);
    }

    void setRows(std::vector<Row> rows)
    {
        // The new records go in first, so a question asked once the old rows are forgotten reads
        // the new ones.
        m_rows = std::move(rows);
        forgetAccessibleRows();
    }

    std::size_t accessibleRowCount() const override { return m_rows.size(); }
    QRect accessibleRowRect(std::size_t row) const override
    {
        // Row 1 gives (0, 20, 280, 20). No scroll offset is added, so the places hold for an
        // unscrolled list.
        return QRect(0, static_cast<int>(row) * 20, 280, 20);
    }
    QString accessibleRowText(std::size_t row, QAccessible::Text text) const override
    {
        // The index is not checked, so it must be below accessibleRowCount().
        return text == QAccessible::Name ? m_rows[row].name : QString();
    }
    bool accessibleRowSelected(std::size_t row) const override { return row == 0; }
    QStringList accessibleRowActions(std::size_t row) const override
    {
        // The base's press action stays first and Pin follows, the order the test compares.
        QStringList names = PaintedRows::accessibleRowActions(row);
        if (m_rows[row].pinnable)
            names << "Pin";
        return names;
    }
    void doAccessibleRowAction(std::size_t row, const QString& action) override
    {
        // Whether the row is pinnable is not asked here, so a pin on a plain row would be logged
        // if it got this far.
        if (action == "Pin")
            pinned.push_back(row);
        else
            PaintedRows::doAccessibleRowAction(row, action);
    }
    void pressAccessibleRow(std::size_t row) override { pressed.push_back(row); }

    std::size_t accessiblePartCount(std::size_t row) const override
    {
        return m_rows[row].parts.size();
    }
    QAccessible::Role accessiblePartRole(std::size_t row, std::size_t part) const override
    {
        return part == 0 ? QAccessible::Link : PaintedRows::accessiblePartRole(row, part);
    }
    QRect accessiblePartRect(std::size_t row, std::size_t part) const override
    {
        // Part 1 of row 1 gives (40, 20, 40, 20); up to seven parts fit in the row's 280 pixels.
        return QRect(static_cast<int>(part) * 40, static_cast<int>(row) * 20, 40, 20);
    }
    QString accessiblePartText(std::size_t row, std::size_t part,
                               QAccessible::Text text) const override
    {
        return text == QAccessible::Name ? m_rows[row].parts[part] : QString();
    }
    void pressAccessiblePart(std::size_t row, std::size_t part) override
    {
        pressedParts.emplace_back(row, part);
    }

    std::vector<std::size_t> pressed;
    std::vector<std::size_t> pinned;
    std::vector<std::pair<std::size_t, std::size_t>> pressedParts;

protected:
    // The accessor is const but hands out a mutable widget; the cast is valid because the tests'
    // lists are not const objects.
    QAbstractScrollArea* accessibleList() const override { return const_cast<Rows*>(this); }

private:
    std::vector<Row> m_rows;
};

// The point is in screen coordinates, as rect() gives them and childAt() takes them.
QPoint centre(QAccessibleInterface* element)
{
    return element->rect().center();
}

// Rows are the list's items: a selectable item with the press action by default, and only the
// actions a row offers are done.
TEST(PaintedListAccessible, RowsAreItemsWithTheActionsTheyOffer)
{
    Rows list({{"plain"}, {"pinnable", true}});
    list.show();
    QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(&list);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->role(), QAccessible::List);
    ASSERT_EQ(whole->childCount(), 2);
    QAccessibleInterface* plain = whole->child(0);
    QAccessibleInterface* pinnable = whole->child(1);
    EXPECT_EQ(plain->role(), QAccessible::ListItem);
    EXPECT_EQ(pinnable->text(QAccessible::Name), "pinnable");
    EXPECT_TRUE(plain->state().selectable);
    EXPECT_TRUE(plain->state().selected);
    EXPECT_FALSE(pinnable->state().selected);
    EXPECT_FALSE(pinnable->state().invisible);
    EXPECT_EQ(whole->indexOfChild(pinnable), 1);
    EXPECT_EQ(whole->childAt(centre(pinnable).x(), centre(pinnable).y()), pinnable);
    // Asking again gives the same pointer: a row keeps one interface while the rows stand.
    EXPECT_EQ(whole->child(1), pinnable);

    EXPECT_EQ(plain->actionInterface()->actionNames(), QStringList{kPress});
    EXPECT_EQ(pinnable->actionInterface()->actionNames(), QStringList({kPress, "Pin"}));
    // The plain row does not offer Pin, so this must stop before the list; the log below holds row
    // 1 alone.
    plain->actionInterface()->doAction("Pin");
    pinnable->actionInterface()->doAction("Pin");
    plain->actionInterface()->doAction(kPress);
    EXPECT_EQ(list.pinned, std::vector<std::size_t>{1});
    EXPECT_EQ(list.pressed, std::vector<std::size_t>{0});

    list.hide();
    EXPECT_TRUE(plain->state().invisible);
}

// A row's parts are its children, each with its own place, role, name and press.
TEST(PaintedListAccessible, ARowsPartsAreItsChildren)
{
    Rows list({{"no parts"}, {"paper", false, {"Cited by warmup", "Save"}}});
    list.show();
    QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(&list);
    EXPECT_EQ(whole->child(0)->childCount(), 0);
    QAccessibleInterface* row = whole->child(1);
    ASSERT_EQ(row->childCount(), 2);
    QAccessibleInterface* link = row->child(0);
    QAccessibleInterface* save = row->child(1);
    EXPECT_EQ(row->child(2), nullptr);
    EXPECT_EQ(link->role(), QAccessible::Link);
    EXPECT_EQ(save->role(), QAccessible::Button);
    EXPECT_EQ(link->text(QAccessible::Name), "Cited by warmup");
    EXPECT_EQ(link->parent(), row);
    EXPECT_EQ(row->indexOfChild(save), 1);
    EXPECT_EQ(row->child(1), save);
    EXPECT_TRUE(row->rect().contains(save->rect()));
    EXPECT_EQ(row->childAt(centre(save).x(), centre(save).y()), save);
    // The list answers with its direct child, the row, even over a part; the row is then asked for
    // the part.
    EXPECT_EQ(whole->childAt(centre(save).x(), centre(save).y()), row);

    EXPECT_EQ(save->actionInterface()->actionNames(), QStringList{kPress});
    save->actionInterface()->doAction(kPress);
    save->actionInterface()->doAction("Pin");
    // The outer parentheses keep the macro from splitting its arguments at the commas. One entry
    // shows that Pin did nothing on a part, and the empty row log that pressing a part does not
    // press its row.
    EXPECT_EQ(list.pressedParts, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}}));
    EXPECT_TRUE(list.pressed.empty());
}

// Rows built again are asked for afresh: counts, names and parts follow the new rows.
TEST(PaintedListAccessible, RowsBuiltAgainAreAskedAfresh)
{
    Rows list({{"first", false, {"a", "b"}}, {"second"}});
    list.show();
    QAccessibleInterface* whole = QAccessible::queryAccessibleInterface(&list);
    // Rows and parts are asked for before the change, so interfaces for the old records already
    // exist when they are replaced.
    ASSERT_EQ(whole->child(0)->childCount(), 2);
    ASSERT_NE(whole->child(0)->child(1), nullptr);

    list.setRows({{"only", false, {"c"}}});
    ASSERT_EQ(whole->childCount(), 1);
    EXPECT_EQ(whole->child(1), nullptr);
    // Fetched anew through the list, since pointers to the old rows are not to be used after
    // setRows().
    QAccessibleInterface* only = whole->child(0);
    EXPECT_EQ(only->text(QAccessible::Name), "only");
    ASSERT_EQ(only->childCount(), 1);
    EXPECT_EQ(only->child(0)->text(QAccessible::Name), "c");
}

} // namespace
} // namespace tollin

#include "PaintedListAccessibleTest.moc"
