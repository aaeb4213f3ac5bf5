#pragma once

#include "Keychain.h"
#include "Setting.h"

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tollin {

class PreferenceStore;
class SettingsStore;
class ShellState;
class Workspace;

// What the controls reach outside the settings pages. The desktop's own services are the
// defaults; tests put their own in place.
struct SettingControlHooks {
    // Asks the page to confirm the removal of a project (the page removes it).
    std::function<void(const Project& project)> remove;
    // Forgets that the introduction was finished, its answers and its sent lead.
    std::function<void()> resetOnboarding;
    // The folders the person picks to add to a project; empty when they cancel.
    std::function<std::vector<std::filesystem::path>(QWidget* over)> chooseFolders;
    // Shows a file or folder in the file manager.
    std::function<void(const std::filesystem::path& item)> reveal;
    // Opens the settings file in the person's editor.
    std::function<void(const std::filesystem::path& file)> openFile;
    // Drops the login shell's remembered environment.
    std::function<void()> reloadEnvironment;
    // Plays a completion sound by name.
    std::function<void(const std::string& name)> playSound;
    // Tells the person about a failure over the window: a sentence and its details.
    std::function<void(QWidget* over, const QString& message, const QString& details)> alert;
    // Whether the window's animations are cut short.
    bool reduceMotion = false;
    // Where the Hugging Face account name is kept; the application's own preferences when none
    // (looked up only by the row that keeps it).
    PreferenceStore* preferences = nullptr;
    // How long one keyring call and one token check may take before they count as unanswered.
    std::chrono::milliseconds keyringLimit = Keychain::defaultLimit;
    std::chrono::seconds tokenCheckLimit{10};
};

// The hooks with the desktop's own services wherever the caller left one empty.
SettingControlHooks withDesktopDefaults(SettingControlHooks hooks);

// The control at the trailing end of one settings row, made for the row's kind of control. Every
// change is one SettingsStore::setSetting; the control then shows what the store read back.
class SettingControl : public QWidget {
    Q_OBJECT

public:
    SettingControl(Setting setting, Workspace& workspace, ShellState& shell, SettingsStore& store,
                   SettingControlHooks hooks, QWidget* parent = nullptr);

    const Setting& setting() const { return m_setting; }
    // Another reading of the same row (the run choices follow the stored number).
    void setSetting(Setting setting);
    // The widget that edits the row (a switch, a menu, a button, the cards…); none for the
    // keyring rows, which draw themselves.
    QWidget* control() const { return m_control; }

    // Runs one of the fixed actions, on the main thread.
    void perform(const Setting::Action& action);

private:
    QWidget* makeControl();
    // Tells the person, over this control, why the store refused a change.
    RefusalTeller refusalTeller();
    void refresh();
    void addFolders(const QString& projectID);

    Setting m_setting;
    Workspace& m_workspace;
    ShellState& m_shell;
    SettingsStore& m_store;
    SettingControlHooks m_hooks;
    QWidget* m_control = nullptr;
};

} // namespace tollin
