#include "SingleInstance.h"

#include "Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace tollin {

namespace {

constexpr Logger kLog("launch");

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
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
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
    m_lock = std::make_unique<QLockFile>(QDir(folder).filePath(name + QStringLiteral(".lock")));
    // A lock whose owner is gone is taken over; one held by a live process is never stale.
    m_lock->setStaleLockTime(0);
    m_primary = m_lock->tryLock(0);
    if (!m_primary)
        return;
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
}

bool SingleInstance::askPrimaryToRaise(int milliseconds)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketName);
    if (!socket.waitForConnected(milliseconds))
        return false;
    socket.write("raise\n");
    socket.flush();
    const bool written = socket.waitForBytesWritten(milliseconds);
    socket.waitForDisconnected(milliseconds);
    return written;
}

} // namespace tollin
