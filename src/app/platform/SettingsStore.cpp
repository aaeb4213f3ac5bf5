#include "SettingsStore.h"

#include "Files.h"
#include "Log.h"
#include "Paths.h"
#include "Sound.h"
#include "Typography.h"
#include "UTF8.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>

namespace tollin {

namespace fs = std::filesystem;

namespace {

const Logger kLog("settings");

// How long the file must be left alone after a change before it is read. An editor that saves
// in place truncates the file and then writes it; read in between, the part written so far
// would reset the settings after it and could cut a number short.
constexpr int kSettlingMilliseconds = 100;
// Changes that never stop (other files of a busy folder coming and going) put the reading off
// no longer than this.
constexpr qint64 kLongestPutOffMilliseconds = 1000;

// What is at the settings file's place: nothing, text, or something that is not UTF-8 text (a
// file of another encoding, one we may not read, a folder).
struct FileContents {
    enum class Kind { missing, unreadable, text } kind;
    std::string text;
};

FileContents contentsAt(const fs::path& target)
{
    std::error_code error;
    fs::file_status status = fs::symlink_status(target, error);
    if (error || !fs::exists(status))
        return {FileContents::Kind::missing, {}};
    std::optional<std::string> bytes = readFile(target);
    if (!bytes || !isValidUTF8(*bytes))
        return {FileContents::Kind::unreadable, {}};
    return {FileContents::Kind::text, std::move(*bytes)};
}

// The file the settings path ends at through its links; the path itself for a looping chain, which
// the writes then report.
fs::path settingsTarget(const fs::path& url)
{
    try {
        return followLinks(url);
    } catch (const fs::filesystem_error&) {
        return url;
    }
}

} // namespace

SettingsStore::SettingsStore(fs::path url, QObject* parent)
    : SettingsStore(std::move(url), &SettingsStore::installedMonospacedFamilies, parent)
{}

SettingsStore::SettingsStore(fs::path url, FamilyList families, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_families(std::move(families)),
      m_watcher(new QFileSystemWatcher(this)), m_settling(new QTimer(this))
{
    m_settling->setSingleShot(true);
    m_settling->setInterval(kSettlingMilliseconds);
    connect(m_settling, &QTimer::timeout, this, &SettingsStore::reload);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this,
            [this](const QString& path) { fileChanged(path, false); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString& path) { fileChanged(path, true); });
}

fs::path SettingsStore::settingsFileURL()
{
    if (environmentValue("TOLLIN_SETTINGS_PATH"))
        return TollinSettings::fileURL();
    // An empty database path is used as it stands, so this names ".settings.toml" in the working
    // folder, as the database rule does.
    if (auto database = environmentValue("TOLLIN_DATABASE_PATH"))
        return fs::absolute(fs::path(*database + ".settings.toml"));
    return TollinSettings::fileURL();
}

void SettingsStore::writeSettingsFile(const TollinSettings& settings)
{
    try {
        TollinSettings::writeFile(m_url, settings);
    } catch (const std::exception& error) {
        kLog.error("could not write {}: {}", m_url.string(), error.what());
    }
}

void SettingsStore::reload()
{
    const fs::path target = settingsTarget(m_url);
    FileContents contents = contentsAt(target);
    if (contents.kind != FileContents::Kind::text) {
        // Only a missing file is written anew: what the person wrote in another encoding, or put
        // in the file's place, is kept under another name first.
        if (contents.kind == FileContents::Kind::missing || setAsideUnreadable(target)) {
            writeSettingsFile(m_settings);
            watch();
            // The file written is what is in force now, and is read as any other: a problem of
            // the file it replaced goes with it.
            contents = contentsAt(target);
        }
        if (contents.kind != FileContents::Kind::text) {
            emit reloaded();
            return;
        }
    }

    std::optional<TollinSettings::Reading> reading;
    try {
        reading.emplace(contents.text);
    } catch (const TOML::Failure& failure) {
        if (m_problem != failure.message()) {
            m_problem = failure.message();
            emit problemChanged();
        }
        emit reloaded();
        return;
    }

    TollinSettings settings = reading->settings;
    std::vector<std::string> warnings = reading->warnings;
    for (std::string& warning : checks(settings))
        warnings.push_back(std::move(warning));

    if (settings != m_settings) {
        m_settings = settings;
        emit settingsChanged();
    }
    if (warnings != m_warnings) {
        m_warnings = std::move(warnings);
        emit warningsChanged();
    }
    if (m_problem) {
        m_problem.reset();
        emit problemChanged();
    }
    emit reloaded();
}

std::vector<std::string> SettingsStore::checks(TollinSettings& settings) const
{
    std::vector<std::string> warnings;
    if (!m_agents.empty() &&
        std::find(m_agents.begin(), m_agents.end(), settings.defaultAgent) == m_agents.end()) {
        warnings.push_back("agents.default must be " + quotedChoices(m_agents) + "; it is \"" +
                           settings.defaultAgent + "\"");
        settings.defaultAgent = TollinSettings().defaultAgent;
    }
    if (settings.codeFont != "system" &&
        !m_families().contains(QString::fromStdString(settings.codeFont))) {
        warnings.push_back("appearance.code_font names \"" + settings.codeFont +
                           "\", which this computer does not have; code is set in the system font");
    }
    if (settings.sound != "none" && !Sound::eventID(settings.sound)) {
        warnings.push_back("notifications.sound names \"" + settings.sound +
                           "\", which is not a sound Tollin can play");
    }
    return warnings;
}

void SettingsStore::watch()
{
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    // Either may be missing; the folder's watch brings a later creation of the file to a reload.
    // The file's path may be a link: the watch then follows the file it names.
    m_watcher->addPath(QString::fromStdString(m_url.string()));
    m_watcher->addPath(QString::fromStdString(m_url.parent_path().string()));
}

void SettingsStore::fileChanged(const QString& path, bool fromFolder)
{
    // A file that was deleted or replaced by a rename has left the watch: an editor that saves by
    // writing a new file and renaming it over the old one is followed by watching again.
    // The watch is renewed at once, so that the writes still to come are seen; the reading waits
    // until they have stopped.
    const bool fileLeftTheWatch = !fromFolder && !m_watcher->files().contains(path);
    if (fromFolder || fileLeftTheWatch)
        watch();
    if (!m_settling->isActive())
        m_unread.start();
    if (m_unread.elapsed() < kLongestPutOffMilliseconds)
        m_settling->start();
}

std::optional<std::string> SettingsStore::setSetting(const TollinSettings::Key& key,
                                                     const TollinSettings::Value& value)
{
    // A file that is not valid TOML stays exactly as the person wrote it.
    if (m_problem)
        return refusal(*m_problem);
    const fs::path target = settingsTarget(m_url);
    if (contentsAt(target).kind == FileContents::Kind::unreadable && !setAsideUnreadable(target)) {
        reload();
        return m_url.filename().string() +
               " cannot be read as text and could not be moved aside for a new one, so " +
               key.description() + " was not changed";
    }
    std::optional<std::string> refused;
    try {
        TollinSettings::updateFile(m_url, key, value, m_settings);
    } catch (const TollinSettings::UpdateFailure& failure) {
        // Broken by hand since the last reading (the reading below names the problem), or a file
        // that reads well and that this change would break, which must not be told as broken.
        refused = m_url.filename().string() + " was left as it is: " + failure.what();
    } catch (const std::exception& error) {
        // A full disk, a quota, a folder that may not be written: the file keeps its old line,
        // so the change did not happen and the person must hear so.
        refused = m_url.filename().string() + " could not be saved (" + error.what() + "), so " +
                  key.description() + " was not changed";
    }
    reload();
    if (refused && m_problem)
        refused = refusal(*m_problem);
    return refused;
}

std::string SettingsStore::refusal(const std::string& problem) const
{
    return m_url.filename().string() + " does not read as TOML (" + problem +
           "), so it was left as it is";
}

bool SettingsStore::setAsideUnreadable(const fs::path& target)
{
    try {
        const fs::path aside = moveAsideUnreadable(target);
        kLog.info("moved the unreadable {} aside to {}", target.string(), aside.string());
        return true;
    } catch (const fs::filesystem_error& error) {
        kLog.error("could not move the unreadable {} aside: {}", target.string(), error.what());
        return false;
    }
}

QStringList SettingsStore::installedMonospacedFamilies()
{
    // The font database needs a GUI application; without one no family is known.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    static const QStringList families = [] {
        QStringList fixed;
        for (const QString& family : QFontDatabase::families())
            if (QFontDatabase::isFixedPitch(family))
                fixed.append(family);
        return fixed;
    }();
    return families;
}

std::string SettingsStore::quotedChoices(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t index = 0; index < names.size(); ++index) {
        if (index > 0)
            text += index + 1 == names.size() ? " or " : ", ";
        text += "\"" + names[index] + "\"";
    }
    return text;
}

std::optional<QFont> chosenCodeFont(const TollinSettings& settings, double size,
                                    const QStringList& installed)
{
    const QString family = QString::fromStdString(settings.codeFont);
    if (settings.codeFont == "system" || !installed.contains(family))
        return std::nullopt;
    QFont font(family);
    font.setWeight(QFont::Normal);
    return fontWithSize(font, size);
}

std::optional<QFont> chosenCodeFont(const TollinSettings& settings, double size)
{
    return chosenCodeFont(settings, size, SettingsStore::installedMonospacedFamilies());
}

QFont resolvedCodeFont(const TollinSettings& settings, double size)
{
    if (std::optional<QFont> chosen = chosenCodeFont(settings, size))
        return *chosen;
    return monospacedFont(size);
}

void openSettingsFile(const fs::path& url)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(url.string())));
}

} // namespace tollin
