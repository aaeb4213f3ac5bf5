#pragma once

#include "ConfigOption.h"
#include "Harness.h"
#include "MenuLabel.h"

#include <functional>
#include <vector>

class QMenu;

namespace tollin {

// The composer's menu of agents, offered until the conversation's first message is sent: the
// current agent's name, and one check item per agent. Picking the checked one does nothing.
class AgentMenu : public MenuLabel {
    Q_OBJECT

public:
    explicit AgentMenu(QWidget* parent = nullptr);

    void setAgents(const Harness& current, std::vector<Harness> harnesses);
    // The menu as the person would see it when opening it now.
    QMenu* items();

    std::function<void(const Harness& harness)> onChoose;

private:
    void rebuild();

    Harness m_current;
    std::vector<Harness> m_harnesses;
    QMenu* m_menu;
};

// The composer's menu of the agent's mode option: labelled with the current choice's name (or
// the option's own name), listing the option's choices in one section. Hidden when the session
// has no mode option.
class ModeMenu : public MenuLabel {
    Q_OBJECT

public:
    explicit ModeMenu(QWidget* parent = nullptr);

    void setOptions(std::vector<ConfigOption> options);
    QMenu* items();

    // The first option whose category or id is "mode"; none when none is.
    static std::optional<ConfigOption> modeOption(const std::vector<ConfigOption>& options);
    // The label of an option's menu: its current choice's name, else its own name.
    static QString labelOf(const ConfigOption& option);
    // Adds a section titled with the option's name and one check item per choice, the current
    // one checked; turning an item on calls choose with the option's id and the choice's value.
    static void addOptionSection(QMenu* menu, const ConfigOption& option,
                                 const std::function<void(std::string, std::string)>& choose);

    std::function<void(std::string optionId, std::string value)> onChoose;

private:
    void rebuild();

    std::vector<ConfigOption> m_options;
    QMenu* m_menu;
};

} // namespace tollin
