/*
 * Makes the widget that edits one settings row and keeps it in step with the store. The
 * constructor completes the hooks, builds a widget by the row's kind and lets refresh put the
 * stored value into it; each settingsChanged runs refresh again. In the other direction, a switch
 * or menu writes through writeSetting and then refreshes, so it shows what is stored even after a
 * refusal. Buttons change no setting: they run perform or a hook, which reach the file manager,
 * the workspace or the shell.
 */
#include "SettingControl.h"

#include "ActionText.h"
#include "ButtonStyles.h"
#include "ChoiceMenu.h"
#include "CodeFontChoice.h"
#include "FileManager.h"
#include "Log.h"
#include "SettingsStore.h"
#include "ShellEnvironment.h"
#include "ShellState.h"
#include "Sound.h"
#include "SoundChoice.h"
#include "Switch.h"
#include "TreeChoice.h"
#include "Workspace.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace tollin {

namespace fs = std::filesystem;

namespace {

const Logger kLog("settings");

using Kind = Setting::Control::Kind;

// A folder dialog that takes several folders at once: the desktop's own cannot, so Qt's is used
// with its lists opened up for extended selection.
std::vector<fs::path> chooseFoldersInDialog(QWidget* over)
{
    QFileDialog dialog(over ? over->window() : nullptr);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("Add"));
    // Only Qt's own dialog has these views, so the options must be set first. The person can
    // switch between a list and a detailed view, so the mode is set on each one found.
    for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // exec() blocks until the dialog closes. Cancelling gives an empty list, on which addFolders
    // does nothing.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    std::vector<fs::path> folders;
    for (const QString& folder : dialog.selectedFiles())
        folders.emplace_back(folder.toStdString());
    return folders;
}

void showAlert(QWidget* over, const QString& message, const QString& details)
{
    QWidget* window = over ? over->window() : nullptr;
    // open() below returns at once, so the box must outlive this call: it lives on the heap and
    // deletes itself when closed.
    auto* alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality needs a window to block; without one the whole application is blocked
    // instead.
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    alert->setWindowTitle(QStringLiteral("Vandrel Tollin"));
    // Paths and reasons are data, never markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(message);
    alert->setInformativeText(details);
    // The format set above reaches only the main text. Qt creates the label for the details in
    // setInformativeText, so it can be looked up only after that call.
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    alert->addButton(QMessageBox::Ok);
    alert->open();
}

} // namespace

// Fills only the hooks left empty, so a caller can replace any of them. The ones filled here are
// called later without a test; remove and resetOnboarding get no default, so perform tests them
// before each call. A new hook needs one or the other.
SettingControlHooks withDesktopDefaults(SettingControlHooks hooks)
{
    if (!hooks.chooseFolders)
        hooks.chooseFolders = chooseFoldersInDialog;
    if (!hooks.reveal)
        hooks.reveal = [](const fs::path& item) { FileManager::reveal(item); };
    if (!hooks.openFile)
        hooks.openFile = openSettingsFile;
    if (!hooks.reloadEnvironment)
        hooks.reloadEnvironment = ShellEnvironment::forget;
    if (!hooks.playSound)
        hooks.playSound = [](const std::string& name) { Sound::play(name); };
    if (!hooks.alert)
        hooks.alert = showAlert;
    return hooks;
}

namespace {

QPushButton* outlineButton(const QString& label, QWidget* parent, bool reduceMotion)
{
    auto* button = new QPushButton(parent);
    // Labels come from the catalogue as written: an "&" is shown, not a mnemonic.
    button->setText(actionText(label));
    OutlineButtonStyle::apply(button, 28, reduceMotion);
    return button;
}

} // namespace

SettingControl::SettingControl(Setting setting, Workspace& workspace, ShellState& shell,
                               SettingsStore& store, SettingControlHooks hooks, QWidget* parent)
    : QWidget(parent), m_setting(std::move(setting)), m_workspace(workspace), m_shell(shell),
      m_store(store), m_hooks(withDesktopDefaults(std::move(hooks)))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The hooks are complete by now, which makeControl relies on when it hands playSound and
    // reduceMotion to the widgets.
    m_control = makeControl();
    if (m_control)
        layout->addWidget(m_control, 0, Qt::AlignVCenter);
    // Also brings in changes that another control made through the same store.
    connect(&m_store, &SettingsStore::settingsChanged, this, &SettingControl::refresh);
    refresh();
}

// The handlers read m_setting when they run instead of capturing the row, so they use the choices
// and the action last given to setSetting.
QWidget* SettingControl::makeControl()
{
    const Setting::Control& control = m_setting.control;
    switch (control.kind) {
    case Kind::flag: {
        auto* toggle = new Switch(m_hooks.reduceMotion, this);
        toggle->setAccessibleName(m_setting.title);
        // clicked comes only from the person. toggled would also follow setChecked in refresh, and
        // each value shown would be written back.
        connect(toggle, &QAbstractButton::clicked, this, [this](bool on) {
            writeSetting(m_store, m_setting.control.settingKey, on, refusalTeller());
            // The click has already flipped the switch, so after a refusal this turns it back.
            refresh();
        });
        return toggle;
    }
    case Kind::choice: {
        auto* menu = new ChoiceMenu(this);
        // The menu reports only the label, so the value is found through it and labels within one
        // menu must differ. Picking "No limit" finds the entry with 0 and writes 0.
        connect(menu, &ChoiceMenu::chosen, this, [this](const QString& title) {
            for (const Setting::Choice& choice : m_setting.control.choices)
                if (choice.label == title) {
                    writeSetting(m_store, m_setting.control.settingKey, choice.value,
                                 refusalTeller());
                    break;
                }
            refresh();
        });
        return menu;
    }
    // A harness's name is both what the menu shows and what is written, so no lookup is needed.
    case Kind::agent: {
        auto* menu = new ChoiceMenu(this);
        connect(menu, &ChoiceMenu::chosen, this, [this](const QString& name) {
            writeSetting(m_store, TollinSettings::Key::defaultAgent, name.toStdString(),
                         refusalTeller());
            refresh();
        });
        return menu;
    }
    case Kind::action: {
        QPushButton* button = outlineButton(control.label, this, m_hooks.reduceMotion);
        connect(button, &QPushButton::clicked, this,
                [this] { perform(m_setting.control.action); });
        return button;
    }
    // These three widgets get the store and the teller themselves, so refresh has no branch for
    // them.
    case Kind::sound:
        return new SoundChoice(m_store, m_hooks.playSound, refusalTeller(), this);
    case Kind::codeFont:
        return new CodeFontChoice(m_store, refusalTeller(), this);
    case Kind::tree:
        return new TreeChoice(m_store, refusalTeller(), this);
    case Kind::settingsFile: {
        // m_control holds a single widget, so the two buttons share a container.
        auto* buttons = new QWidget(this);
        auto* row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        QPushButton* show = outlineButton(tr("Show in File Manager"), buttons, m_hooks.reduceMotion);
        QPushButton* open = outlineButton(tr("Open"), buttons, m_hooks.reduceMotion);
        row->addWidget(show, 0, Qt::AlignVCenter);
        row->addWidget(open, 0, Qt::AlignVCenter);
        // The file the store watches, also when TOLLIN_SETTINGS_PATH moved it.
        connect(show, &QPushButton::clicked, this, [this] { m_hooks.reveal(m_store.url()); });
        connect(open, &QPushButton::clicked, this, [this] { m_hooks.openFile(m_store.url()); });
        return buttons;
    }
    // KeyringRow has the controls for these two. The null is never used: the constructor adds no
    // widget, and refresh has no branch for these kinds.
    case Kind::huggingFace:
    case Kind::openAlex: return nullptr;
    }
    return nullptr;
}

// The function is bound to this control and must not be called once it is gone; the widgets that
// are given one are its children.
RefusalTeller SettingControl::refusalTeller()
{
    // The control shows the stored value again; the alert says why the choice did not stay.
    return [this](const std::string& why) {
        m_hooks.alert(this, tr("Tollin could not save your change to %1.").arg(m_setting.title),
                      QString::fromStdString(why));
    };
}

// The new setting must be of the same kind as the old one. The widget is not built again, and
// refresh casts it by the kind in m_setting, so a flag in place of a choice would treat a
// ChoiceMenu as a Switch.
void SettingControl::setSetting(Setting setting)
{
    m_setting = std::move(setting);
    refresh();
}

void SettingControl::refresh()
{
    const TollinSettings& settings = m_store.settings();
    const Setting::Control& control = m_setting.control;
    if (control.kind == Kind::flag) {
        // The switch follows what the store read back, also when a change was refused.
        static_cast<Switch*>(m_control)->setChecked(settings.*control.flag);
    } else if (control.kind == Kind::choice) {
        const TollinSettings::Value current = control.current(settings);
        QStringList labels;
        QString selection;
        for (const Setting::Choice& choice : control.choices) {
            labels << choice.label;
            // The first entry equal to the stored value wins: with "dark" stored, the theme menu
            // selects Dark. When none is equal, the selection stays empty.
            if (selection.isEmpty() && choice.value == current)
                selection = choice.label;
        }
        static_cast<ChoiceMenu*>(m_control)->setChoices(labels, selection);
    } else if (control.kind == Kind::agent) {
        QStringList names;
        for (const Harness& harness : m_workspace.harnesses())
            names << QString::fromStdString(harness.name);
        // The stored name as it is, also when no harness carries it.
        static_cast<ChoiceMenu*>(m_control)->setChoices(names,
                                                       QString::fromStdString(settings.defaultAgent));
    }
}

void SettingControl::perform(const Setting::Action& action)
{
    using Action = Setting::Action::Kind;
    switch (action.kind) {
    case Action::addFolder: addFolders(action.projectID); return;
    case Action::removeProject:
        // The action holds only an id, so the project is looked up at the click, and one already
        // gone is passed over. The return right after the hook matters: the hook may have changed
        // the list, so the loop must not go on.
        for (const Project& project : m_workspace.projects())
            if (QString::fromStdString(project.id) == action.projectID) {
                if (m_hooks.remove)
                    m_hooks.remove(project);
                return;
            }
        return;
    case Action::reloadEnvironment: m_hooks.reloadEnvironment(); return;
    case Action::revealRuns: {
        std::error_code ignored; // the file manager is asked all the same
        // The folder may not be there yet. One that exists is no error, and with the error_code a
        // failure does not throw.
        fs::create_directories(m_workspace.runsFolder(), ignored);
        m_hooks.reveal(m_workspace.runsFolder());
        return;
    }
    case Action::revealDatabase: m_hooks.reveal(ProjectStore::defaultDatabaseURL()); return;
    case Action::showOnboarding:
        // The old answers are dropped before the introduction is shown. The search is cleared as
        // well, so the settings do not open filtered the next time.
        if (m_hooks.resetOnboarding)
            m_hooks.resetOnboarding();
        m_shell.setShowsSettings(false);
        m_shell.setSettingsQuery(QString());
        m_shell.setShowsOnboarding(true);
        return;
    }
}

void SettingControl::addFolders(const QString& projectID)
{
    const std::vector<fs::path> folders = m_hooks.chooseFolders(this);
    QStringList refused;
    for (const fs::path& folder : folders) {
        // One folder the store refuses keeps none of the others from being added.
        try {
            // A refusal arrives as an exception, caught inside the loop: of three folders with the
            // second refused, the first and third are added and one line is kept for the alert.
            m_workspace.addFolder(folder, projectID.toStdString());
        } catch (const std::exception& error) {
            kLog.error("could not add the folder {} to the project {}: {}", folder.string(),
                       projectID.toStdString(), error.what());
            refused << QString::fromStdString(folder.string()) + QStringLiteral(": ") +
                           QString::fromUtf8(error.what());
        }
    }
    if (refused.isEmpty())
        return;
    // One alert covers all refusals, a line for each folder. tr puts the count in place of %n, so
    // two refusals read "2 folders could not be added."
    m_hooks.alert(this,
                  refused.size() == 1 ? tr("A folder could not be added.")
                                      : tr("%n folders could not be added.", nullptr,
                                           int(refused.size())),
                  refused.join(QLatin1Char('\n')));
}

} // namespace tollin
