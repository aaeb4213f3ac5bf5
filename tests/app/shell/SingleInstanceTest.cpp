#include "SingleInstance.h"

#include "TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <signal.h>
#include <string_view>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tollin {
namespace {

using test::ScopedEnvironment;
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

// The XDG rules ignore a relative XDG_RUNTIME_DIR. Taken as given, it would name a folder below the
// working folder (made there on the spot): two starts on one database from two folders would each
// lock a file of their own and both run it. The value counts as one not set, in every spelling.
TEST(SingleInstance, ARelativeRuntimeFolderCountsAsNoneSet)
{
    TemporaryFolder temporary;
    ScopedEnvironment temporaryFolder("TMPDIR", temporary.path().c_str());
    QString unset;
    {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
        unset = SingleInstance::standardFolder();
    }
    ASSERT_TRUE(QDir::isAbsolutePath(unset)) << unset.toStdString();

    const auto database = temporary / "tollin.sqlite";
    std::vector<std::unique_ptr<SingleInstance>> launches;
    for (const char* working : {"first", "second"}) {
        SCOPED_TRACE(working);
        const auto folder = temporary / working;
        std::filesystem::create_directories(folder);
        const auto before = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        for (const char* given : {"runtime/nested", "./runtime", "runtime"}) {
            ScopedEnvironment runtime("XDG_RUNTIME_DIR", given);
            const QString standard = SingleInstance::standardFolder();
            EXPECT_EQ(standard.toStdString(), unset.toStdString()) << given;
            if (std::string_view(given) == "runtime")
                launches.push_back(std::make_unique<SingleInstance>(database, standard));
        }
        std::filesystem::current_path(before);
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a folder was made below " << working;
    }
    EXPECT_TRUE(launches[0]->isPrimary());
    EXPECT_FALSE(launches[1]->isPrimary());
    EXPECT_TRUE(launches[1]->failure().isEmpty()) << launches[1]->failure().toStdString();
}

} // namespace
} // namespace tollin
