#include "FileManager.h"

#include "TemporaryFolder.h"

#include <QDBusConnection>
#include <QTest>

#include <gtest/gtest.h>

// Runs under dbus-run-session: the fake file manager takes its name on that private bus.

namespace tollin {
namespace {

namespace fs = std::filesystem;

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    std::vector<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown.push_back(uris); }
};

TEST(FileManager, TheFileManagerOnTheBusShowsTheItem)
{
    test::TemporaryFolder folder;
    const fs::path item = folder / "runs with space" / "lab.sqlite";
    test::writeTestFile(item, "");
    FakeFileManager manager;
    QDBusConnection fakes =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakes"));
    ASSERT_TRUE(fakes.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                     QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fakes.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    std::vector<QUrl> opened;
    FileManager::reveal(item, QDBusConnection::sessionBus(),
                        [&](const QUrl& url) { opened.push_back(url); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.empty(); }, 5000));
    ASSERT_EQ(manager.shown[0].size(), 1);
    EXPECT_EQ(QUrl(manager.shown[0][0]).toLocalFile().toStdString(), item.string());
    EXPECT_TRUE(manager.shown[0][0].contains("%20")); // a URI, not a bare path
    QTest::qWait(50);
    EXPECT_TRUE(opened.empty());

    fakes.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fakes"));
}

TEST(FileManager, WithoutOneTheFolderOpens)
{
    test::TemporaryFolder folder;
    const fs::path file = folder / "Runs" / "log.txt";
    test::writeTestFile(file, "");
    std::vector<QUrl> opened;
    auto open = [&](const QUrl& url) { opened.push_back(url); };

    FileManager::reveal(file, QDBusConnection::sessionBus(), open);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, 5000));
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), (folder / "Runs").string());

    // A folder opens itself; without a bus at all the folder opens at once.
    FileManager::reveal(folder / "Runs", QDBusConnection(QStringLiteral("none")), open);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].toLocalFile().toStdString(), (folder / "Runs").string());
}

} // namespace
} // namespace tollin

#include "FileManagerTest.moc"
