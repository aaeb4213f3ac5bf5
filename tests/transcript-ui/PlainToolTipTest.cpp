/*
 * Checks that text from outside reaches a tooltip literally, first through plainToolTip alone and
 * then through a hovered ToolRowView, comparing what is shown with the input.
 */
#include "PlainToolTip.h"

#include "HostileText.h"
#include "ToolRowView.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

namespace tollin {
namespace {

using test::hostileNames;
using test::shownText;

TEST(PlainToolTip, ShowsOutsideTextAsWrittenAndLeavesOrdinaryTextAlone)
{
    std::vector<QString> hostile = hostileNames();
    // Rich text collapses leading and repeated spaces and line breaks, so this entry matches only
    // if whitespace survives along with the tags.
    hostile.push_back(QStringLiteral("  <i>indented</i>\n  second   line"));
    for (const QString& text : hostile) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(shownText(plainToolTip(text)).toStdString(), text.toStdString());
    }
    // What no tooltip reads as markup keeps its exact text, so its look does not change.
    for (const QString& text : {QStringLiteral("Open run 3"), QStringLiteral("a<b"),
                                QStringLiteral("line\n<b>later</b>"), QString()})
        EXPECT_EQ(plainToolTip(text), text);
}

TEST(ToolRowView, HoverShowsAToolTitleFromTheAgentAsWritten)
{
    static const Typography typography(14, std::nullopt, AssetCatalogue(), Appearance::light);
    for (const QString& name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        const QString title = name + QStringLiteral("\nsecond line");
        ToolRowView view(typography);
        view.resize(640, 26);
        view.configure({title.toStdString()});
        view.show();
        // Sending the event directly skips the hover delay, and sendEvent returns after delivery,
        // so the tooltip can be read at once. The point lies at mid-height of the 26 high row.
        QHelpEvent help(QEvent::ToolTip, QPoint(20, 13), view.mapToGlobal(QPoint(20, 13)));
        QCoreApplication::sendEvent(&view, &help);
        EXPECT_EQ(test::shownToolTip().toStdString(), title.toStdString());
        // The tooltip is shared by the whole application, so each round dismisses its own before
        // the next view.
        QToolTip::hideText();
    }
}

} // namespace
} // namespace tollin
