#pragma once

#include <QDBusConnection>
#include <QUrl>

#include <filesystem>
#include <functional>

namespace tollin {

// The desktop's file manager, shown at one file or folder.
class FileManager {
public:
    // Opens a folder for the person when no file manager answers on the bus.
    using FolderOpener = std::function<void(const QUrl& folder)>;

    // Asks the file manager on the session bus (org.freedesktop.FileManager1 ShowItems) to show
    // the item selected and returns at once. When none answers, the folder is opened instead: the
    // item itself when it is a folder, else the folder that holds it. `open` defaults to the
    // desktop's handler of file URLs.
    static void reveal(const std::filesystem::path& item,
                       QDBusConnection bus = QDBusConnection::sessionBus(),
                       FolderOpener open = {});

    // The folder the fallback opens for an item.
    static QUrl fallbackFolder(const std::filesystem::path& item);

    // The file URL of an absolute path, byte for byte: a name that is not UTF-8 (files unpacked
    // from an archive made elsewhere) keeps its bytes as escapes, where a detour through text would
    // name another file that does not exist.
    static QUrl fileUrl(const std::filesystem::path& path);
};

} // namespace tollin
