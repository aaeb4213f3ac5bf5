#include "SingleInstance.h"

#include "Log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tollin {

namespace {

constexpr Logger kLog("launch");

// The runtime folder Qt takes when XDG_RUNTIME_DIR is not set: "runtime-<user>" in the temporary
// folder, made when missing, and used only while it is a folder of ours that only we may enter
// (mode 0700, no link), as Qt asks of it.
QString runtimeFolderWhenNoneIsSet()
{
    const passwd* entry = ::getpwuid(::geteuid());
    const QString folder = QDir::tempPath() + QStringLiteral("/runtime-") +
                           (entry ? QFile::decodeName(entry->pw_name) : QString());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 0777) != 0700)
        return {};
    return folder;
}

} // namespace

QString SingleInstance::key(const std::filesystem::path& database)
{
    std::error_code error;
    auto absolute = std::filesystem::weakly_canonical(database, error);
    if (error)
        absolute = std::filesystem::absolute(database, error);
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(absolute.string()),
                                                     QCryptographicHash::Sha256);
    return QStringLiteral("vandrel-tollin-") + QString::fromLatin1(hash.toHex().left(20));
}

QString SingleInstance::standardFolder()
{
    // The XDG rules ignore a relative XDG_RUNTIME_DIR, which Qt takes as it stands (and makes below
    // the working folder): starts from two folders would lock two files and both run the database.
    const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder = given.isEmpty() || QDir::isAbsolutePath(given)
                         ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                         : runtimeFolderWhenNoneIsSet();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

SingleInstance::SingleInstance(const std::filesystem::path& database, const QString& folder,
                               QObject* parent)
    : QObject(parent)
{
    const QString name = key(database);
    m_socketName = QDir(folder).filePath(name + QStringLiteral(".socket"));
    // Not a lock file that holds its owner's pid (written and synced to disk before the first
    // frame, and judged stale by guessing): the kernel drops this lock when its holder ends. The
    // file stays; removing it could split two later launches over two files of one name.
    const QByteArray lockPath = QFile::encodeName(QDir(folder).filePath(name + ".lock"));
    // Only a lock held by another process makes this a later launch; a lock file that cannot be
    // opened or locked says nothing of another launch, and is a failure of its own.
    m_lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (m_lock < 0 || error != EWOULDBLOCK)
            m_failure = QFile::decodeName(lockPath) + QStringLiteral(": ") +
                        QString::fromLocal8Bit(std::strerror(error));
        return;
    }
    m_primary = true;
    // The holder's pid, name and host, as earlier builds wrote them with QLockFile: they read an
    // empty file as a lock that is never stale, and would refuse to start after this one ended.
    const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                              QCoreApplication::applicationName().toUtf8() + '\n' +
                              QSysInfo::machineHostName().toUtf8() + '\n';
    if (::ftruncate(m_lock, 0) != 0 || ::write(m_lock, holder.constData(), holder.size()) < 0)
        kLog.info("could not write the lock's holder");
    // Only the lock's holder listens, so removing a socket left by a crashed run is safe here.
    QLocalServer::removeServer(m_socketName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketName))
        kLog.error("could not listen for later launches: {}",
                   m_server->errorString().toStdString());
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("raise"))
                    emit raiseRequested();
                socket->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock >= 0)
        ::close(m_lock);
}

bool SingleInstance::askPrimaryToRaise(int milliseconds)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(milliseconds))
        return false;
    const QByteArray request("raise\n");
    if (socket.write(request) != request.size())
        return false;
    // Waiting for bytes that were all written already fails: wait only while some are left.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(milliseconds))
            return false;
    socket.waitForDisconnected(milliseconds);
    return true;
}

} // namespace tollin
