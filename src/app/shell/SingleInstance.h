#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

class QLocalServer;

namespace tollin {

// One application per database: the first launch on a database holds a lock and listens; a later
// launch on the same database finds the lock taken, asks the first to raise its window and
// leaves, so two workspaces never run over one file. The lock is the kernel's lock on a file,
// which goes with the process that holds it however it ends; the listening socket only carries
// the request to raise.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `folder` holds the lock and the socket (the runtime folder in the application).
    SingleInstance(const std::filesystem::path& database, const QString& folder,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // Whether this process is the one that runs the database.
    bool isPrimary() const { return m_primary; }
    // Why the lock could not be tried (its file could not be opened or locked: the folder
    // unwritable, the name taken by a folder, a full disk): the lock file and the system's
    // reason. Empty when the lock was tried: then a process that is not the primary is a later
    // launch while another runs the database.
    const QString& failure() const { return m_failure; }
    // Asks the primary to raise its window; waits at most the time given. Whether it answered.
    bool askPrimaryToRaise(int milliseconds = 2000);

    // The runtime folder of the person's session (a relative XDG_RUNTIME_DIR counts as none set),
    // else the temporary folder.
    static QString standardFolder();
    // The name both the lock and the socket are derived from.
    static QString key(const std::filesystem::path& database);

signals:
    // A later launch asked for the window.
    void raiseRequested();

private:
    QString m_socketName;
    int m_lock = -1; // the locked file, open while this process runs the database
    QLocalServer* m_server = nullptr;
    bool m_primary = false;
    QString m_failure;
};

} // namespace tollin
