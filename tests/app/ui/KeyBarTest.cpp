#include "KeyBar.h"

#include "Grabs.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QLabel>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// The hint items of a laid-out bar, left to right.
std::vector<QWidget*> items(KeyBar& bar)
{
    std::vector<QWidget*> found;
    for (KeyCap* cap : bar.findChildren<KeyCap*>())
        found.push_back(cap->parentWidget());
    std::sort(found.begin(), found.end(),
              [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    return found;
}

TEST(KeyBar, ShowsEachHintInOrderCentredInTheColumn)
{
    const std::vector<std::vector<KeyBar::Hint>> lists = {
        {},
        {{"Ctrl+K", "Search"}, {"Ctrl+N", "New"}, {"esc", "Close"}},
        {{QString::fromUtf8("↩"), "Send"}, {"A–D", "Answer"}, {"Ctrl+K", "Search"}, {"esc", "Stop"}},
    };
    for (const auto& hints : lists) {
        SCOPED_TRACE(hints.size());
        KeyBar bar(hints);
        bar.resize(700, 50);
        bar.show();
        EXPECT_EQ(bar.height(), KeyBar::barHeight);
        const std::vector<QWidget*> shown = items(bar);
        ASSERT_EQ(shown.size(), hints.size());
        for (size_t i = 0; i < hints.size(); ++i) {
            EXPECT_EQ(shown[i]->findChild<KeyCap*>()->keys(), hints[i].keys);
            EXPECT_EQ(shown[i]->findChild<QLabel*>()->text(), hints[i].label);
            EXPECT_EQ(shown[i]->accessibleName(), hints[i].keys + " " + hints[i].label);
            if (i > 0) {
                EXPECT_EQ(shown[i]->x() - shown[i - 1]->geometry().right() - 1, 20);
            }
        }
        if (!shown.empty()) {
            const int left = shown.front()->x();
            const int right = bar.width() - shown.back()->geometry().right() - 1;
            EXPECT_LE(std::abs(left - right), 1);
        }
    }
}

// Assistive technology hears each hint once, as one text that reads its keys and its label;
// the cap and the label inside are not heard again on their own. They were: after the hint's
// name came a cap element that said nothing and then the label a second time.
TEST(KeyBar, EachHintIsHeardAsOneText)
{
    KeyBar bar({{"Ctrl+K", "Search"}, {"esc", "Close"}});
    bar.resize(500, 50);
    bar.show();
    QStringList heard;
    for (QWidget* item : items(bar)) {
        QAccessibleInterface* hint = QAccessible::queryAccessibleInterface(item);
        ASSERT_NE(hint, nullptr);
        EXPECT_EQ(hint->role(), QAccessible::StaticText);
        EXPECT_EQ(hint->childCount(), 0);
        heard << hint->text(QAccessible::Name);
    }
    EXPECT_EQ(heard, (QStringList{"Ctrl+K Search", "esc Close"}));
}

TEST(KeyBar, ShortKeysStillGetTheMinimumCap)
{
    for (const QString& keys : {QString::fromUtf8("↩"), QString("K"), QString()}) {
        const QSize cap = KeyCap(keys).sizeHint();
        EXPECT_GE(cap.width(), 18) << keys.toStdString();
        EXPECT_GE(cap.height(), 18) << keys.toStdString();
    }
    // Long keys grow the cap by their text and the padding.
    EXPECT_GT(KeyCap("Ctrl+Shift+K").sizeHint().width(), KeyCap("K").sizeHint().width());
}

TEST(KeyBar, NewListReplacesTheOldOne)
{
    KeyBar bar({{"Ctrl+K", "Search"}, {"esc", "Close"}});
    bar.setHints({{"Ctrl+N", "New"}});
    bar.resize(400, 32);
    bar.show();
    const std::vector<QWidget*> shown = items(bar);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->findChild<KeyCap*>()->keys(), "Ctrl+N");
}

TEST(KeyBar, Pictures)
{
    grabInBothAppearances("key-bar", [](QWidget& sheet, Appearance) {
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(0, 12, 0, 0);
        column->addWidget(new KeyBar({{"Ctrl+K", "Search"},
                                      {"Ctrl+N", "New conversation"},
                                      {QString::fromUtf8("↩"), "Send"},
                                      {"esc", "Stop"}}));
        column->addWidget(new KeyBar);
        sheet.resize(560, 12 + 2 * KeyBar::barHeight + 6);
    });
}

} // namespace
} // namespace tollin
