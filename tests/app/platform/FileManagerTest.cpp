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

// The path a file URI names, byte for byte.
std::string uriBytes(const QString& uri)
{
    return QByteArray::fromPercentEncoding(QUrl(uri).path(QUrl::FullyEncoded).toLatin1())
        .toStdString();
}

// Names from an archive made elsewhere need not be UTF-8: they reach the file manager, or the
// folder opened instead, as the very bytes of the path rather than as a name that does not exist.
const char* const folderNames[] = {"runs with space", "r\xe9sultats 100%"};

TEST(FileManager, TheFileManagerOnTheBusShowsTheItem)
{
    FakeFileManager manager;
    QDBusConnection fakes =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fakes"));
    ASSERT_TRUE(fakes.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                     QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fakes.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    for (const char* name : folderNames) {
        SCOPED_TRACE(name);
        test::TemporaryFolder folder;
        const fs::path item = folder / name / "lab.sqlite";
        test::writeTestFile(item, "");
        manager.shown.clear();
        std::vector<QUrl> opened;
        FileManager::reveal(item, QDBusConnection::sessionBus(),
                            [&](const QUrl& url) { opened.push_back(url); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.empty(); }, 5000));
        ASSERT_EQ(manager.shown[0].size(), 1);
        EXPECT_EQ(uriBytes(manager.shown[0][0]), item.native());
        EXPECT_TRUE(manager.shown[0][0].startsWith("file:///")); // a URI, not a bare path
        EXPECT_FALSE(manager.shown[0][0].contains(' '));
        QTest::qWait(50);
        EXPECT_TRUE(opened.empty());
    }

    fakes.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fakes"));
}

TEST(FileManager, WithoutOneTheFolderOpens)
{
    for (const char* name : folderNames) {
        SCOPED_TRACE(name);
        test::TemporaryFolder folder;
        const fs::path file = folder / name / "log.txt";
        test::writeTestFile(file, "");
        std::vector<QUrl> opened;
        auto open = [&](const QUrl& url) { opened.push_back(url); };

        FileManager::reveal(file, QDBusConnection::sessionBus(), open);
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 1; }, 5000));
        EXPECT_EQ(uriBytes(opened[0].toString(QUrl::FullyEncoded)), (folder / name).native());

        // A folder opens itself; without a bus at all the folder opens at once.
        FileManager::reveal(folder / name, QDBusConnection(QStringLiteral("none")), open);
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(uriBytes(opened[1].toString(QUrl::FullyEncoded)), (folder / name).native());
    }
}

} // namespace
} // namespace tollin

#include "FileManagerTest.moc"
