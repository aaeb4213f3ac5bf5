#pragma once

#include "TollinSettings.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QFont>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

// The application's one owner of settings.toml. The file is the only source of truth: settings
// change only by reading the file, so a change made in the application (a rewrite of one line) and
// an edit made by hand travel the same road. Main thread only.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    // The fixed-pitch font families a code font may name, in the system's order.
    using FamilyList = std::function<QStringList()>;

    explicit SettingsStore(std::filesystem::path url, QObject* parent = nullptr);
    // For tests: another list of fixed-pitch families than the installed ones.
    SettingsStore(std::filesystem::path url, FamilyList families, QObject* parent = nullptr);

    // TOLLIN_SETTINGS_PATH when present (empty selects the default file); else, when
    // TOLLIN_DATABASE_PATH is present, its value with ".settings.toml" appended; else the default.
    static std::filesystem::path settingsFileURL();

    const std::filesystem::path& url() const { return m_url; }
    const TollinSettings& settings() const { return m_settings; }
    // The syntax failure while the file is not valid TOML.
    const std::optional<std::string>& problem() const { return m_problem; }
    const std::vector<std::string>& warnings() const { return m_warnings; }

    // The agent names agents.default may take; set by the launch before the first reload.
    const std::vector<std::string>& agents() const { return m_agents; }
    void setAgents(std::vector<std::string> agents) { m_agents = std::move(agents); }

    // Writes a complete file for the settings, creating missing folders; a failure is logged.
    void writeSettingsFile(const TollinSettings& settings);
    // Reads, checks and publishes the file. A missing file is written anew from the current
    // settings; one that exists but cannot be read is first moved aside, never overwritten.
    void reload();
    // Watches the file and its folder again, dropping the earlier watch. A change is read once the
    // file has been left alone for a moment, not while an editor is still writing it.
    void watch();
    // Rewrites the key's one line and reads the file back. A file that does not read as TOML is
    // never rewritten, and a write can fail: either way the change is refused and the sentence
    // saying why is returned, so that the caller can tell the person their choice was not taken.
    std::optional<std::string> setSetting(const TollinSettings::Key& key,
                                          const TollinSettings::Value& value);

    // The installed fixed-pitch families, taken once per process (empty without a GUI).
    static QStringList installedMonospacedFamilies();
    // The families this store checks and offers: the installed ones, or the list it was given.
    QStringList monospacedFamilies() const { return m_families(); }
    // "a", "b" or "c" — each name in straight double quotation marks.
    static std::string quotedChoices(const std::vector<std::string>& names);

signals:
    void settingsChanged();
    void problemChanged();
    void warningsChanged();
    // After every reading of the file, whether or not anything changed.
    void reloaded();

private:
    void fileChanged(const QString& path, bool fromFolder);
    bool setAsideUnreadable(const std::filesystem::path& target);
    std::string refusal(const std::string& problem) const;
    std::vector<std::string> checks(TollinSettings& settings) const;

    std::filesystem::path m_url;
    FamilyList m_families;
    TollinSettings m_settings;
    std::optional<std::string> m_problem;
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_agents;
    QFileSystemWatcher* m_watcher = nullptr;
    // Restarted by every word of the watch; the file is read when it has been quiet that long.
    QTimer* m_settling = nullptr;
    // Since the first word of the watch that has not been read yet.
    QElapsedTimer m_unread;
};

// The font for code at a size in points, or none when code is set in the system's monospaced
// font ("system", or a name that is not one of the installed monospaced families, compared
// exactly). The one rule for the transcript's code, run logs and diffs.
std::optional<QFont> chosenCodeFont(const TollinSettings& settings, double size);
std::optional<QFont> chosenCodeFont(const TollinSettings& settings, double size,
                                    const QStringList& installed);
// The font for code at a size in points: the chosen one, else the system's monospaced font.
QFont resolvedCodeFont(const TollinSettings& settings, double size);

// Opens the file in the person's editor for it; reports nothing.
void openSettingsFile(const std::filesystem::path& url);

} // namespace tollin
