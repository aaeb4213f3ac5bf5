#include "MonogramTile.h"

#include "Grabs.h"

#include <QAccessible>
#include <QBoxLayout>

#include <gtest/gtest.h>

namespace tollin {
namespace {

TEST(MonogramTile, LetterOfAName)
{
    struct Case {
        const char* name;
        QString input;
        QString letter;
    };
    const Case cases[] = {
        {"empty", "", QString(QChar(0x00B7))},
        {"blank first", " tollin", " "},
        {"lower case", "vandrel", "V"},
        {"accented, composed", QString::fromUtf8("élan"), QString::fromUtf8("É")},
        // One character made of a letter and a combining accent stays whole.
        {"accented, decomposed", QString::fromUtf8("e\u0301lan"), QString::fromUtf8("E\u0301")},
        {"sharp s upper-cases to two letters", QString::fromUtf8("ßeta"), "SS"},
        {"emoji of two code units", QString::fromUtf8("🧪 lab"), QString::fromUtf8("🧪")},
        {"digit", "2024 runs", "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(monogramLetter(c.input), c.letter) << c.name;
}

// The name beside the tile says it: assistive technology passes over the tile, shown as it is,
// where it used to stop on an element that said nothing.
TEST(MonogramTile, HiddenFromAssistiveTechnology)
{
    QWidget row;
    auto* tile = new MonogramTile("vision", &row);
    row.show();
    ASSERT_TRUE(tile->isVisible());
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(tile);
    ASSERT_NE(heard, nullptr);
    EXPECT_TRUE(heard->state().invisible);
    EXPECT_EQ(heard->text(QAccessible::Name), "");
}

TEST(MonogramTile, Pictures)
{
    grabInBothAppearances("monogram", [](QWidget& sheet, Appearance) {
        auto* row = new QHBoxLayout(&sheet);
        for (const QString& name : {QString("vision"), QString(), QString::fromUtf8("élan"),
                                    QString::fromUtf8("ßeta"), QString("Mamba")}) {
            auto* tile = new MonogramTile(name);
            EXPECT_EQ(tile->size(), QSize(20, 20));
            row->addWidget(tile);
        }
    });
}

} // namespace
} // namespace tollin
