/*
 * Shows an item in the desktop's file manager over D-Bus, with opening a folder as the fallback.
 * The folder is worked out first, opened at once when the bus is not connected, and otherwise only
 * if the call ends in an error. That answer comes through the event loop, after reveal() has
 * returned.
 */
#include "FileManager.h"

#include "Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>

namespace tollin {

namespace fs = std::filesystem;

namespace {

const Logger kLog("platform");

} // namespace

QUrl FileManager::fallbackFolder(const fs::path& item)
{
    // With an error code given, a path that is missing or cannot be examined counts as no folder
    // instead of throwing, so its parent is taken.
    std::error_code error;
    const fs::path folder = fs::is_directory(item, error) ? item : item.parent_path();
    return fileUrl(folder);
}

QUrl FileManager::fileUrl(const fs::path& path)
{
    const QByteArray bytes = QByteArray::fromStdString(path.native());
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

void FileManager::reveal(const fs::path& item, QDBusConnection bus, FolderOpener open)
{
    if (!open)
        open = [](const QUrl& folder) { QDesktopServices::openUrl(folder); };
    const QUrl folder = fallbackFolder(item);
    if (!bus.isConnected()) {
        open(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    const QString uri = fileUrl(item).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    // The file manager may first have to start: its answer is awaited, never blocked on.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, open = std::move(open)] {
                         // The watcher has no parent, so its own handler frees it; deletion waits
                         // for the event loop, which keeps the error readable below.
                         watcher->deleteLater();
                         if (!watcher->isError())
                             return;
                         kLog.info("no file manager answered ({}); opening the folder",
                                   watcher->error().name().toStdString());
                         open(folder);
                     });
}

} // namespace tollin
