#pragma once

#include "ProjectStore.h"
#include "ShellState.h"
#include "TollinSettings.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

class SettingsStore;

// One row of the settings pages: its texts and the control that edits it. Rows that edit a
// setting of settings.toml carry its key, and the key's description is their id.
struct Setting {
    // One entry of a menu: what it shows and what it writes.
    struct Choice {
        QString label;
        TollinSettings::Value value;
        bool operator==(const Choice&) const = default;
    };

    // What an action button does.
    struct Action {
        enum class Kind {
            addFolder,
            removeProject,
            reloadEnvironment,
            revealRuns,
            revealDatabase,
            showOnboarding
        };
        Kind kind;
        QString projectID; // addFolder and removeProject only
        bool operator==(const Action&) const = default;
    };

    // What edits the row.
    struct Control {
        enum class Kind {
            flag,         // a switch over a true/false setting
            choice,       // a menu of a few choices
            action,       // a button that runs an action
            sound,        // notifications.sound through the sound menu
            agent,        // agents.default through the agent menu
            codeFont,     // appearance.code_font through the code-font menu
            tree,         // experiments.tree through the two tree cards
            huggingFace,  // the Hugging Face token in the keyring
            openAlex,     // the OpenAlex key in the keyring
            settingsFile, // the settings file itself: show and open it
        };
        Kind kind;
        TollinSettings::Key settingKey;  // flag and choice
        bool TollinSettings::*flag = {}; // flag
        std::vector<Choice> choices;     // choice
        QString label;                   // action
        Action action{};                 // action

        // The setting the control edits; none for actions, the keyring rows and the file row.
        std::optional<TollinSettings::Key> key() const;
        // The current value of a choice's setting, as the file would hold it.
        TollinSettings::Value current(const TollinSettings& settings) const;

        static Control ofKind(Kind kind) { return Control{kind, {}, {}, {}, {}, {}}; }
    };

    QString id;
    QString title;
    QString detail;
    std::optional<QString> hint;
    Control control;

    // The two rows of a project's pane.
    static std::vector<Setting> projectSettings(const Project& project, const QString& paneID);
    // The entries of "Runs at once": 1, 2, 4 and 8, the current value among them when it is
    // another positive number, then "No limit" (0).
    static std::vector<Choice> maxRunsChoices(std::int64_t current);
};

// The pane's title: a project's name for its pane ("Project" once it is gone), else its name.
QString titleOf(const SettingsPane& pane, const std::vector<Project>& projects);
// The rows of a pane, computed afresh so that paths and the run choices reflect the moment.
std::vector<Setting> settingsOf(const SettingsPane& pane, const std::vector<Project>& projects,
                                const TollinSettings& settings);

// The text without white space (tabs and the space separators) at either end, and without line
// breaks (U+000A to U+000D, U+0085, U+2028, U+2029) too when asked.
QString trimmedOfSpace(const QString& text, bool lineBreaksToo = false);

// Tells the person why a change was not taken, in the store's sentence.
using RefusalTeller = std::function<void(const std::string& why)>;

// Changes one setting through the store, the one road of every control. A change the store
// refuses (the file does not read as TOML, or could not be written) is logged and told through
// `tell` (when there is one); false then tells the control to show the stored value again, so the
// person sees the choice not taken.
bool writeSetting(SettingsStore& store, const TollinSettings::Key& key,
                  const TollinSettings::Value& value, const RefusalTeller& tell);

} // namespace tollin
