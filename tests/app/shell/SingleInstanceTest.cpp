#include "SingleInstance.h"

#include "TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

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

    EXPECT_FALSE(SingleInstance(database, folderOf(folder)).isPrimary());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(SingleInstance(database, folderOf(folder)).isPrimary());
}

} // namespace
} // namespace tollin
