/*
 * Drives setIfChanged through a small QObject whose two setters pass it a member, a new value and
 * a signal, and return its answer. Lambdas connected to the signals count them, and the test
 * checks both the returned bool and the counts. All calls go to one holder, so each expectation
 * depends on the value the call before it left behind.
 */
#include "Property.h"

#include <QObject>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tollin {
namespace {

class Holder : public QObject {
    Q_OBJECT
public:
    bool setRows(std::vector<std::string> rows)
    {
        return setIfChanged(this, m_rows, std::move(rows), &Holder::rowsChanged);
    }
    bool setSelection(std::optional<std::string> selection)
    {
        return setIfChanged(this, m_selection, std::move(selection), &Holder::selectionChanged);
    }
    const std::vector<std::string>& rows() const { return m_rows; }

signals:
    void rowsChanged();
    void selectionChanged();

private:
    std::vector<std::string> m_rows;
    std::optional<std::string> m_selection;
};

// Only a value that differs by equality is stored and signalled; an equal one, a copy included,
// signals nothing, so views are not drawn again for nothing.
TEST(Property, SignalsOnlyWhenTheValueChanges)
{
    Holder holder;
    int rowsSignals = 0;
    int selectionSignals = 0;
    QObject::connect(&holder, &Holder::rowsChanged, [&] { ++rowsSignals; });
    QObject::connect(&holder, &Holder::selectionChanged, [&] { ++selectionSignals; });

    // A new holder's list is already empty, so this is no change; the two signals counted below
    // come from {"a", "b"} and {"a"}.
    EXPECT_FALSE(holder.setRows({}));
    EXPECT_TRUE(holder.setRows({"a", "b"}));
    EXPECT_FALSE(holder.setRows({"a", "b"}));
    EXPECT_TRUE(holder.setRows({"a"}));
    EXPECT_EQ(holder.rows(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(rowsSignals, 2);

    EXPECT_FALSE(holder.setSelection(std::nullopt));
    EXPECT_TRUE(holder.setSelection("x"));
    EXPECT_FALSE(holder.setSelection("x"));
    EXPECT_TRUE(holder.setSelection(std::nullopt));
    EXPECT_EQ(selectionSignals, 2);
}

} // namespace
} // namespace tollin

#include "PropertyTest.moc"
