#include "Preferences.h"

#include "LaunchArguments.h"
#include "Log.h"
#include "Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tollin {

namespace {

constexpr Logger kLog("app");

// The file holds the e-mail address the introduction was given: only its owner may read it. The
// file is made, or narrowed, before QSettings first writes it; QSettings then replaces it through
// a temporary file that takes over the permissions of the file it replaces.
void keepPrivate(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0 || ::fchmod(descriptor, 0600) != 0)
        kLog.error("could not keep {} private", file.string());
    if (descriptor >= 0)
        ::close(descriptor);
}

} // namespace

std::filesystem::path Preferences::file()
{
    // The screenshot mode keeps what its scenes set (the side panel's tab, the list's height)
    // beside the database it was given, as it keeps its demo data there: the person's own
    // preferences are neither read nor changed, and a capture on a fresh database starts from
    // the defaults whatever was captured before. An empty database path names the working
    // folder, as the settings file's rule does.
    if (screenshotScene()) {
        if (const std::optional<std::string> database = environmentValue("TOLLIN_DATABASE_PATH"))
            return std::filesystem::absolute(std::filesystem::path(*database + ".preferences.ini"));
    }
    return applicationConfigFolder() / "preferences.ini";
}

std::unique_ptr<QSettings> Preferences::open()
{
    const std::filesystem::path path = file();
    keepPrivate(path);
    return std::make_unique<QSettings>(QString::fromStdString(path.string()),
                                       QSettings::IniFormat);
}

void Preferences::syncPrivately(QSettings& preferences)
{
    // Qt names files in UTF-8.
    keepPrivate(preferences.fileName().toStdString());
    preferences.sync();
}

QString SidebarWidth::key()
{
    return QStringLiteral("sidebarWidth");
}

double SidebarWidth::stored(const QSettings& preferences)
{
    bool ok = false;
    const double width = preferences.value(key(), standard).toDouble(&ok);
    return ok && !std::isnan(width) ? std::clamp(width, lower, upper) : standard;
}

} // namespace tollin
