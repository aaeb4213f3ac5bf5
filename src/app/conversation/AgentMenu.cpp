#include "AgentMenu.h"

#include "ActionText.h"
#include "Elision.h"
#include "PlainToolTip.h"
#include "Typography.h"

#include <QMenu>
#include <QWidgetAction>

namespace tollin {

namespace {

QMenu* makeMenu(QToolButton* owner)
{
    auto* menu = new QMenu(owner);
    menu->setFont(systemFont(13));
    menu->setToolTipsVisible(true);
    owner->setMenu(menu);
    return menu;
}

} // namespace

AgentMenu::AgentMenu(QWidget* parent) : MenuLabel(parent), m_menu(makeMenu(this))
{
    setToolTip("The agent this conversation is had with");
    setAccessibleName("Agent");
    connect(m_menu, &QMenu::aboutToShow, this, &AgentMenu::rebuild);
}

void AgentMenu::setAgents(const Harness& current, std::vector<Harness> harnesses)
{
    m_current = current;
    m_harnesses = std::move(harnesses);
    setTexts(QString::fromStdString(m_current.name));
}

QMenu* AgentMenu::items()
{
    rebuild();
    return m_menu;
}

void AgentMenu::rebuild()
{
    m_menu->clear();
    for (const Harness& harness : m_harnesses) {
        QAction* item = m_menu->addAction(QString::fromStdString(harness.name));
        item->setCheckable(true);
        const bool on = harness == m_current;
        item->setChecked(on);
        connect(item, &QAction::triggered, this, [this, harness, on] {
            // A check item that was on only turns off, which picks nothing.
            if (!on && onChoose)
                onChoose(harness);
        });
    }
}

ModeMenu::ModeMenu(QWidget* parent) : MenuLabel(parent), m_menu(makeMenu(this))
{
    setToolTip("What the agent may do without asking");
    setAccessibleName("Mode");
    connect(m_menu, &QMenu::aboutToShow, this, &ModeMenu::rebuild);
    setVisible(false);
}

std::optional<ConfigOption> ModeMenu::modeOption(const std::vector<ConfigOption>& options)
{
    for (const ConfigOption& option : options) {
        if (option.category == "mode" || option.id == "mode")
            return option;
    }
    return std::nullopt;
}

QString ModeMenu::labelOf(const ConfigOption& option)
{
    const std::optional<ConfigChoice> current = option.currentChoice();
    // On the label's one line: a break in a name would draw its halves over each other's edges.
    return oneLine(QString::fromStdString(current ? current->name : option.name));
}

void ModeMenu::setOptions(std::vector<ConfigOption> options)
{
    const std::optional<ConfigOption> shown = modeOption(m_options);
    m_options = std::move(options);
    const std::optional<ConfigOption> mode = modeOption(m_options);
    if (mode)
        setTexts(labelOf(*mode));
    // An open menu follows the agent's change at once: its checks would otherwise show a mode
    // the agent left, and a click on the one it went back to would pick nothing. It is built
    // again only for a change of the mode option: the pane hands the options over at every
    // change of the session (a turn beginning or ending, the agent's commands arriving), and a
    // rebuild drops the item the person has moved to with the keys.
    if (m_menu->isVisible() && mode != shown) {
        rebuild();
        if (!mode)
            m_menu->hide();
    }
    setVisible(mode.has_value());
}

QMenu* ModeMenu::items()
{
    rebuild();
    return m_menu;
}

void ModeMenu::addOptionSection(QMenu* menu, const ConfigOption& option,
                                const std::function<void(std::string, std::string)>& choose)
{
    menu->addSection(oneLine(QString::fromStdString(option.name)));
    const std::optional<ConfigChoice> current = option.currentChoice();
    for (const ConfigChoice& choice : option.choices) {
        // The agent's name for the choice: an "&" in it is shown, never taken as a key, and a tab
        // does not push the rest of it over to where a key combination would stand.
        QString title = actionText(oneLine(QString::fromStdString(choice.name)));
        QAction* item = menu->addAction(title);
        if (choice.description) {
            // A Qt menu item holds one line of text, so the description is its help text.
            item->setToolTip(plainToolTip(QString::fromStdString(*choice.description)));
            item->setData(QString::fromStdString(*choice.description));
        }
        item->setCheckable(true);
        const bool on = current && current->value == choice.value;
        item->setChecked(on);
        QObject::connect(item, &QAction::triggered, menu,
                         [choose, id = option.id, value = choice.value, on] {
                             if (!on && choose)
                                 choose(id, value);
                         });
    }
}

void ModeMenu::rebuild()
{
    m_menu->clear();
    const std::optional<ConfigOption> mode = modeOption(m_options);
    if (!mode)
        return;
    addOptionSection(m_menu, *mode, [this](std::string id, std::string value) {
        if (onChoose)
            onChoose(std::move(id), std::move(value));
    });
}

} // namespace tollin
