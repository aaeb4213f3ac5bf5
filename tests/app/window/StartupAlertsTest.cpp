#include "StartupAlerts.h"

#include "HostileText.h"

#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace tollin {
namespace {

// The alerts at launch quote a path and the database's own error: shown as written.
TEST(StartupAlerts, QuotedTextIsShownAsWritten)
{
    for (const QString& name : test::hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        QWidget window;
        window.show();
        QMessageBox* alert =
            runAlert(&window, "Could not open " + name, name + ": locked", "Quit", {});
        auto* message = alert->findChild<QLabel*>("qt_msgbox_label");
        auto* advice = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_TRUE(message && advice);
        EXPECT_EQ(test::shownText(*message).toStdString(),
                  ("Could not open " + name).toStdString());
        EXPECT_EQ(test::shownText(*advice).toStdString(), (name + ": locked").toStdString());
        alert->done(0);
    }
}

} // namespace
} // namespace tollin
