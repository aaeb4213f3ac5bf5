/*
 * Puts each of the hostile names into two cards and two file lists and compares what their
 * tooltips say with the raw text. The cards are asked for their tooltip directly, while the lists
 * get a help event at a point on a row and the tooltip then on screen is read. That tooltip is
 * shared by the whole application, so it is hidden after each reading.
 */
#include "ChangesView.h"
#include "FilesPanel.h"
#include "HostileText.h"
#include "NodeChangesCard.h"
#include "NodeDetail.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <fstream>

namespace tollin {
namespace {

using test::hostileNames;
using test::shownText;

// Branch names, paper titles and file paths come from the agent, the paper service and the
// repository: every tooltip shows them as written.
TEST(OutsideNames, ExperimentToolTipsShowThemAsWritten)
{
    for (const QString& name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        const std::string raw = name.toStdString();

        Changes changes;
        changes.against = raw;
        ChangesCard card(changes, {});
        EXPECT_EQ(shownText(card.toolTip()).toStdString(), "Open the changes against " + raw);
        // Compared without shownText: the accessible name has to hold the plain name itself, with
        // no escaping.
        EXPECT_EQ(card.accessibleName().toStdString(), "Open the changes against " + raw);

        Citation citation;
        citation.paper.title = raw;
        CitationRow row(citation, {});
        EXPECT_EQ(shownText(row.toolTip()).toStdString(), raw);
        EXPECT_EQ(row.accessibleName().toStdString(), raw);

        Changes files{"base", "main", false, {}};
        files.files.push_back(
            {raw, std::nullopt, Changes::Kind::added, 1, 0, Changes::File::Shown::lines, {}});
        ChangesView view(files);
        view.resize(900, 400);
        view.show();
        const QPoint onRow(60, 8 + 14);
        // Stops here if the point misses the first row, since the tooltip check below would then
        // fail for the wrong reason.
        ASSERT_EQ(view.fileRowAt(onRow), std::size_t(0));
        QHelpEvent help(QEvent::ToolTip, onRow, view.mapToGlobal(onRow));
        QCoreApplication::sendEvent(&view, &help);
        EXPECT_EQ(test::shownToolTip().toStdString(), raw);
        QToolTip::hideText();

        // A file of the repository named so (no slash in a file's name).
        test::TemporaryFolder root;
        const std::string fileName = QString(name).replace('/', '_').toStdString();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the panel looks for it.
        std::ofstream(root / fileName) << "x";
        FilesPanel panel({root.path()});
        panel.resize(300, 400);
        panel.show();
        // The row may arrive only after events have run, and rowRect(0) below needs it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.rows().size() == 1; }, 5000));
        const QPoint onFile = panel.rowRect(0).center();
        // The position is in the viewport's coordinates, so the event goes to the viewport and not
        // to the panel.
        QHelpEvent overFile(QEvent::ToolTip, onFile, panel.viewport()->mapToGlobal(onFile));
        QCoreApplication::sendEvent(panel.viewport(), &overFile);
        EXPECT_EQ(test::shownToolTip().toStdString(),
                  FilesPanel::helpText(root / fileName).toStdString());
        // The check above would still pass if helpText itself altered the name; this one compares
        // with the name on disk.
        EXPECT_TRUE(test::shownToolTip().endsWith(QString::fromStdString("/" + fileName)));
        QToolTip::hideText();
    }
}

} // namespace
} // namespace tollin
