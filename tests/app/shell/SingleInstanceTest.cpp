#include "SingleInstance.h"

#include "TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tollin {
namespace {

using test::TemporaryFolder;

QString folderOf(const TemporaryFolder& folder)
{
    return QString::fromStdString(folder.path().string());
}

TEST(SingleInstance, OneLaunchPerDatabaseAndTheLaterOneRaisesTheFirst)
{
    TemporaryFolder folder;
    const auto database = folder / "tollin.sqlite";
    auto first = std::make_unique<SingleInstance>(database, folderOf(folder));
    EXPECT_TRUE(first->isPrimary());
    QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);

    // The same file by another spelling of its path is the same database. The later launch
    // waits for its answer, so it asks from a thread of its own while this one serves.
    bool secondIsPrimary = true;
    bool answered = false;
    std::thread later([&] {
        SingleInstance second(folder / "." / "tollin.sqlite", folderOf(folder));
        secondIsPrimary = second.isPrimary();
        answered = second.askPrimaryToRaise();
    });
    EXPECT_TRUE(raised.wait(5000));
    later.join();
    EXPECT_FALSE(secondIsPrimary);
    EXPECT_TRUE(answered);

    SingleInstance other(folder / "other.sqlite", folderOf(folder));
    EXPECT_TRUE(other.isPrimary());

    // Once the first is gone its lock file stays behind, and the next launch runs the database.
    first.reset();
    SingleInstance third(database, folderOf(folder));
    EXPECT_TRUE(third.isPrimary());
}

// Another process holds the database: this launch is not the one to run it, until that process
// ends, however it ends.
TEST(SingleInstance, ALockHeldByAnotherProcessHoldsUntilItEnds)
{
    TemporaryFolder folder;
    const auto database = folder / "tollin.sqlite";
    const QByteArray lockPath = QFile::encodeName(
        QDir(folderOf(folder)).filePath(SingleInstance::key(database) + ".lock"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    SingleInstance later(database, folderOf(folder));
    EXPECT_FALSE(later.isPrimary());
    EXPECT_TRUE(later.failure().isEmpty()) << later.failure().toStdString();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(SingleInstance(database, folderOf(folder)).isPrimary());
}

// A lock file that cannot be opened says nothing of another launch: the launch is no primary, and
// says why, naming the file.
TEST(SingleInstance, ALockFileThatCannotBeOpenedIsAFailureNotAnotherLaunch)
{
    struct Case {
        const char* name;
        std::function<QString(const TemporaryFolder&, const std::filesystem::path&)> folder;
        int reason;
    };
    const Case cases[] = {
        {"name taken by a folder",
         [](const TemporaryFolder& folder, const std::filesystem::path& database) {
             QDir(folderOf(folder)).mkpath(SingleInstance::key(database) + ".lock");
             return folderOf(folder);
         },
         EISDIR},
        {"no such folder",
         [](const TemporaryFolder& folder, const std::filesystem::path&) {
             return folderOf(folder) + "/gone";
         },
         ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const auto database = folder / "tollin.sqlite";
        const QString lockFolder = c.folder(folder, database);
        SingleInstance instance(database, lockFolder);
        EXPECT_FALSE(instance.isPrimary());
        EXPECT_EQ(instance.failure(),
                  QDir(lockFolder).filePath(SingleInstance::key(database) + ".lock") + ": " +
                      QString::fromLocal8Bit(std::strerror(c.reason)));
    }
}

} // namespace
} // namespace tollin
