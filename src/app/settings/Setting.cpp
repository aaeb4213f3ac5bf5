/*
 * Turns a pane of the settings window into the rows it shows, and carries changed settings to the
 * store. settingsOf picks a list by the pane's kind and builds it from small helpers: one set for
 * rows tied to a settings key, another for rows with an id written out. A row says where its value
 * lives rather than what it is, so the control reads the value from the settings when it needs it.
 * Changes go back through writeSetting, whose false tells the control that the stored value still
 * stands. Nothing is kept between calls, so a pane's rows can be asked for again whenever
 * something has changed.
 */
#include "Setting.h"

#include "Log.h"
#include "ProjectStore.h"
#include "SettingsStore.h"

#include <algorithm>

namespace tollin {

namespace {

const Logger kLog("settings");

using Kind = Setting::Control::Kind;
using Key = TollinSettings::Key;

// The id of a row tied to a key. writeSetting logs the same description, so a log line can be
// matched to its row.
QString text(const Key& key)
{
    return QString::fromStdString(key.description());
}

// For display only: the bytes of the path are read as UTF-8, so a name in another encoding would
// show replacement characters.
QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// Fills Setting by position, where the hint stands before the control; the parameters have it last
// so that it can be left out. A change in the order of Setting's members must be followed here and
// in fixedRow. The key makes only the id. The control carries its own, so both have to name the
// same setting.
Setting row(const Key& key, const char* title, const char* detail, Setting::Control control,
            std::optional<QString> hint = std::nullopt)
{
    return {text(key), QString::fromUtf8(title), QString::fromUtf8(detail), std::move(hint),
            std::move(control)};
}

// For rows that edit no settings key, so the id is written out at the call. The detail is a
// QString because some rows compute it, such as the path of the database.
Setting fixedRow(const char* id, const char* title, QString detail, Setting::Control control,
                 std::optional<QString> hint = std::nullopt)
{
    return {QString::fromUtf8(id), QString::fromUtf8(title), std::move(detail), std::move(hint),
            std::move(control)};
}

// Ties a switch to its setting twice: a change is written under the key, while the state shown is
// read through the member pointer. The two must belong together. The compiler cannot tell one bool
// member from another, and a mixed pair would write one setting and show another.
Setting::Control flag(const Key& key, bool TollinSettings::*field)
{
    Setting::Control control = Setting::Control::ofKind(Kind::flag);
    control.settingKey = key;
    control.flag = field;
    return control;
}

// A menu over a setting whose file values are the raw values of its cases.
Setting::Control choice(const Key& key, std::vector<std::pair<const char*, const char*>> entries)
{
    Setting::Control control = Setting::Control::ofKind(Kind::choice);
    control.settingKey = key;
    // Label first, written value second: {"Ctrl+Enter", "command-enter"} shows Ctrl+Enter in the
    // menu and puts command-enter in the file.
    for (const auto& [label, value] : entries)
        control.choices.push_back({QString::fromUtf8(label), std::string(value)});
    return control;
}

// The control's settingKey keeps its default here and means nothing, which is why Control::key()
// answers none for an action. The project id stays empty for actions that concern no project.
Setting::Control action(const char* label, Setting::Action::Kind kind, QString projectID = {})
{
    Setting::Control control = Setting::Control::ofKind(Kind::action);
    control.label = QString::fromUtf8(label);
    control.action = {kind, std::move(projectID)};
    return control;
}

// Enough for kinds that need no key, choices or label of their own; the kind alone tells the rest
// of the code what to do.
Setting::Control ofKind(Kind kind)
{
    return Setting::Control::ofKind(kind);
}

// The pointer leads into the caller's vector, so it holds only while that vector lives unchanged.
// It is null when no project has the id.
const Project* projectWithID(const std::vector<Project>& projects, const QString& id)
{
    const std::string wanted = id.toStdString();
    for (const Project& project : projects)
        if (project.id == wanted)
            return &project;
    return nullptr;
}

} // namespace

// settingKey counts only for flag and choice; the kinds with a menu or cards of their own stand
// for one fixed setting each. The switch has no default, so a compiler can warn about a new kind
// left out.
std::optional<TollinSettings::Key> Setting::Control::key() const
{
    switch (kind) {
    case Kind::flag:
    case Kind::choice: return settingKey;
    case Kind::sound: return Key::sound;
    case Kind::agent: return Key::defaultAgent;
    case Kind::codeFont: return Key::codeFont;
    case Kind::tree: return Key::tree;
    case Kind::action:
    case Kind::huggingFace:
    case Kind::openAlex:
    case Kind::settingsFile: return std::nullopt;
    }
    return std::nullopt;
}

// Looks up settingKey, not key(), so the answer is of use only for a flag or a choice. A key
// without a field gives an empty string, which then matches no entry of a menu.
TollinSettings::Value Setting::Control::current(const TollinSettings& settings) const
{
    for (const TollinSettings::Field& field : TollinSettings::fields())
        if (field.key == settingKey)
            return field.value(settings);
    return std::string();
}

std::vector<Setting::Choice> Setting::maxRunsChoices(std::int64_t current)
{
    std::vector<std::int64_t> numbers{1, 2, 4, 8};
    // A stored 6 gives 1, 2, 4, 6, 8; without it the menu would have no entry for the value in
    // force and could select none. A stored 4 is there already. 0 is left out because it has its
    // own entry below.
    if (current >= 1 && std::find(numbers.begin(), numbers.end(), current) == numbers.end()) {
        numbers.push_back(current);
        std::sort(numbers.begin(), numbers.end());
    }
    std::vector<Choice> choices;
    for (std::int64_t number : numbers)
        choices.push_back({QString::number(number), number});
    // Added after the sort, so that 0 comes last and not before 1. The cast gives it the same type
    // as the numbers above.
    choices.push_back({QStringLiteral("No limit"), std::int64_t(0)});
    return choices;
}

// paneID serves twice: it keeps the row ids of different projects apart, and it is the project id
// that SettingControl::perform later looks up. It therefore has to be the project's own id, as
// settingsOf passes it.
std::vector<Setting> Setting::projectSettings(const Project& project, const QString& paneID)
{
    // One folder to a line, in the project's order, since the hint speaks of the first.
    QStringList folders;
    for (const std::string& folder : project.folders)
        folders << QString::fromStdString(folder);
    return {
        {QStringLiteral("folders-") + paneID, QStringLiteral("Source folders"),
         folders.join(QLatin1Char('\n')),
         QStringLiteral("Agents start in the first. A folder added reaches agents started from "
                        "now on."),
         action("Add Folder…", Action::Kind::addFolder, paneID)},
        {QStringLiteral("remove-") + paneID, QStringLiteral("Remove from Tollin"),
         QStringLiteral("Its conversations end. The source folders stay on your computer."),
         std::nullopt, action("Remove…", Action::Kind::removeProject, paneID)},
    };
}

QString titleOf(const SettingsPane& pane, const std::vector<Project>& projects)
{
    if (pane.kind != SettingsPane::Kind::project)
        return pane.name();
    // When the lookup finds nothing, settingsOf gives the same pane no rows, so title and content
    // agree.
    const Project* project = projectWithID(projects, pane.projectID);
    return project ? QString::fromStdString(project->name) : pane.name();
}

// Of the settings, only maxRuns is read here, because its menu depends on the stored number. After
// a change of that setting the rows may need to be computed again; for the others the control's
// own refresh is enough.
std::vector<Setting> settingsOf(const SettingsPane& pane, const std::vector<Project>& projects,
                                const TollinSettings& settings)
{
    using Pane = SettingsPane::Kind;
    switch (pane.kind) {
    case Pane::general:
        // Linux has no list of programs allowed to read everything: agents read what the person
        // can, so there is no row for it.
        return {
            row(Key::send, "Send messages with", "Which keys send a prompt from the composer.",
                choice(Key::send, {{"Enter", "enter"}, {"Ctrl+Enter", "command-enter"}}),
                QStringLiteral("Shift+Enter always adds a new line")),
            row(Key::notifyTurns, "Agent notifications",
                "A notification when an agent finishes a turn while Tollin is in the background.",
                flag(Key::notifyTurns, &TollinSettings::notifyTurns)),
            row(Key::notifyRuns, "Run notifications", "A notification when a run finishes or fails.",
                flag(Key::notifyRuns, &TollinSettings::notifyRuns)),
            row(Key::sound, "Completion sound", "Plays when an agent finishes a turn.",
                ofKind(Kind::sound)),
            row(Key::stayAwake, "Keep the computer awake while agents work",
                "Stops idle sleep while a turn or a run is going. Off below 10% battery.",
                flag(Key::stayAwake, &TollinSettings::stayAwake)),
        };
    case Pane::appearance:
        return {
            row(Key::theme, "Theme", "Follows the system unless you pick one.",
                choice(Key::theme, {{"System", "system"}, {"Light", "light"}, {"Dark", "dark"}})),
            row(Key::transcriptSize, "Transcript text size",
                "The size of messages and code in a conversation.",
                choice(Key::transcriptSize,
                       {{"Small", "small"}, {"Default", "default"}, {"Large", "large"}})),
            row(Key::codeFont, "Code font", "Used for code in a conversation and for run logs.",
                ofKind(Kind::codeFont)),
        };
    // The agent row carries no choices: its entries are the workspace's harnesses, which
    // SettingControl::refresh fills in.
    case Pane::agents:
        return {
            row(Key::defaultAgent, "Default agent",
                "Who a new conversation is had with. A conversation can change it until its "
                "first prompt.",
                ofKind(Kind::agent)),
            row(Key::startInAuto, "Start in Auto",
                "A new session starts in the agent's Auto mode, where it has one, so the agent "
                "decides what needs asking.",
                flag(Key::startInAuto, &TollinSettings::startInAuto),
                QStringLiteral("Pick Manual in the composer for one conversation")),
        };
    case Pane::environment:
        return {
            fixedRow("hf-token", "Hugging Face token",
                     QStringLiteral("Agents, and the runs they start, get it as HF_TOKEN. It is "
                                    "kept in your keyring, never in settings.toml."),
                     ofKind(Kind::huggingFace)),
            row(Key::passAPIKeys, "Pass API keys to agents",
                "Agents get ANTHROPIC_API_KEY, OPENAI_API_KEY and every other *_API_KEY from "
                "your login shell.",
                flag(Key::passAPIKeys, &TollinSettings::passAPIKeys)),
            fixedRow("shell-environment", "Shell environment",
                     QStringLiteral("Agents start with your login shell's PATH and variables, "
                                    "read once a launch."),
                     action("Reload", Setting::Action::Kind::reloadEnvironment),
                     QStringLiteral("Reload after changing your shell's profile")),
        };
    case Pane::experiments: {
        // Built by hand, since choice() takes its values as strings and these are numbers. The
        // braces around this case give the local a scope of its own; without them the later case
        // labels would jump past its initialization, which does not compile.
        Setting::Control runs = Setting::Control::ofKind(Kind::choice);
        runs.settingKey = Key::maxRuns;
        runs.choices = Setting::maxRunsChoices(settings.maxRuns);
        return {
            row(Key::maxRuns, "Runs at once",
                "How many runs may go at the same time on this computer, across every project. "
                "An agent that starts one more is told to wait for one to finish.",
                std::move(runs)),
            row(Key::tree, "Experiment tree",
                "Graph keeps the line that went furthest in one column and steps right only "
                "where the tree forks. Indented steps right for every generation.",
                ofKind(Kind::tree)),
            fixedRow("runs-folder", "Run files",
                     QStringLiteral("Each run's code, log, result and telemetry."),
                     action("Show in File Manager", Setting::Action::Kind::revealRuns)),
        };
    }
    case Pane::literature:
        return {
            fixedRow("openalex-key", "OpenAlex key",
                     QStringLiteral(
                         "Paper search asks OpenAlex. Without a key, it shares about 100 searches "
                         "a day with everyone on your network; a free key gives you about 1,000 "
                         "of your own. It is kept in your keyring, never in settings.toml."),
                     ofKind(Kind::openAlex)),
        };
    // The database row shows the path that SettingControl::perform reveals, both from
    // defaultDatabaseURL(), so text and button mean the same file.
    case Pane::advanced:
        return {
            fixedRow("settings-file", "settings.toml", pathText(SettingsStore::settingsFileURL()),
                     ofKind(Kind::settingsFile),
                     QStringLiteral("Every setting on these pages is a line in it, with a comment "
                                    "saying what it does")),
            fixedRow("database", "Database", pathText(ProjectStore::defaultDatabaseURL()),
                     action("Show in File Manager", Setting::Action::Kind::revealDatabase)),
            fixedRow("onboarding", "Introduction",
                     QStringLiteral("Shown when Tollin first opens. Showing it again forgets its "
                                    "answers."),
                     action("Show Again", Setting::Action::Kind::showOnboarding)),
            row(Key::logAgentTraffic, "Log agent traffic",
                "Writes every message to and from an agent to the system log, unredacted, for a "
                "bug report.",
                flag(Key::logAgentTraffic, &TollinSettings::logAgentTraffic),
                QStringLiteral("Applies to agents started from now on")),
        };
    // A project that is gone gives an empty list, rather than rows whose buttons would find
    // nothing to act on.
    case Pane::project:
        if (const Project* project = projectWithID(projects, pane.projectID))
            return Setting::projectSettings(*project, pane.projectID);
        return {};
    }
    return {};
}

bool writeSetting(SettingsStore& store, const TollinSettings::Key& key,
                  const TollinSettings::Value& value, const RefusalTeller& tell)
{
    // The store answers with a reason when it refuses and with nothing when it took the change, so
    // a filled optional is the failure.
    if (std::optional<std::string> refused = store.setSetting(key, value)) {
        kLog.error("could not change {}: {}", key.description(), *refused);
        // Calling an empty std::function throws, so without a teller the refusal is only logged
        // and returned.
        if (tell)
            tell(*refused);
        return false;
    }
    return true;
}

QString trimmedOfSpace(const QString& text, bool lineBreaksToo)
{
    // The category covers the plain, no-break and ideographic spaces among others, but a tab is a
    // control character and the line breaks have other categories, so they are tested by number.
    // All of them fit in one UTF-16 unit, so a surrogate pair is never split.
    auto trims = [lineBreaksToo](QChar c) {
        const char16_t u = c.unicode();
        if (u == u'\t' || c.category() == QChar::Separator_Space)
            return true;
        return lineBreaksToo && ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 ||
                                 u == 0x2029);
    };
    // Take a space, a tab, "key" and a line break, 6 units in all. start stops at 2. end stays at
    // 6 when line breaks are kept, and goes to 5 when they are trimmed too, which leaves "key".
    qsizetype start = 0, end = text.size();
    while (start < end && trims(text[start]))
        ++start;
    // Stops at start, so a text of nothing but white space gives an empty result and no unit
    // before the text is read.
    while (end > start && trims(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace tollin
