/*
 * Fills the list of waiting messages through setMessages and checks it by row index, through
 * labels, remove buttons and the withdraw signal. An index names a position, not a message, so it
 * holds only until the next setMessages.
 */
#include "PendingMessages.h"

#include "Grabs.h"
#include "SymbolButton.h"
#include "TintedLabel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(PendingMessages, FollowsTheAppearanceWhileShown)
{
    expectFollowsTheAppearance([] {
        auto list = std::make_unique<PendingMessages>();
        list->setMessages({"Train it again with a smaller learning rate", "Then plot the loss"});
        list->resize(600, list->sizeHint().height());
        return list;
    });
}

TEST(PendingMessages, WithdrawsByRowIndexAndRenumbersAfterARemoval)
{
    PendingMessages list;
    list.setMessages({"A", "B", "C"});
    QSignalSpy withdraw(&list, &PendingMessages::withdraw);
    list.removeButton(1)->click();
    ASSERT_EQ(withdraw.size(), 1);
    EXPECT_EQ(withdraw[0][0].toInt(), 1);

    // The test passes in the shortened list itself. C moves from row 2 to row 1, so the second
    // click on button 1 must report 1 again, now meaning C.
    list.setMessages({"A", "C"});
    EXPECT_EQ(list.messageLabel(1)->text(), "C");
    list.removeButton(1)->click();
    EXPECT_EQ(withdraw[1][0].toInt(), 1);
    EXPECT_EQ(list.removeButton(2), nullptr);
}

TEST(PendingMessages, EqualMessagesAreTwoRowsAndLongOnesAreCut)
{
    PendingMessages list;
    // 300 characters are too wide for a 260 pixel list, so the label must end in an ellipsis.
    const std::string longer = std::string(300, 'x') + "\nsecond line";
    list.setMessages({"same", "same", longer});
    list.resize(260, list.sizeHint().height());
    list.show();
    EXPECT_EQ(list.messageLabel(0)->text(), list.messageLabel(1)->text());
    const QString shown = list.messageLabel(2)->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_FALSE(shown.contains("second"));
    // The accessible name carries the uncut message, line break included, while the tooltip stays
    // short.
    EXPECT_EQ(list.removeButton(2)->accessibleName(),
              "Don't send " + QString::fromStdString(longer));
    EXPECT_EQ(list.removeButton(2)->toolTip(), "Don't send");
}

TEST(PendingMessages, EmptyListHasNoHeight)
{
    PendingMessages list;
    list.setMessages({});
    EXPECT_EQ(list.sizeHint().height(), 0);
}

} // namespace
} // namespace tollin
