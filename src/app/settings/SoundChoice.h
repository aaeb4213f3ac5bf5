#pragma once

#include "Setting.h"

#include <QWidget>

#include <functional>
#include <string>

class QPushButton;

namespace tollin {

class ChoiceMenu;
class SettingsStore;

// The completion sound: a "Test" button, then a menu of the sounds offered. Picking one writes
// notifications.sound and plays it at once; "None" writes "none" and plays nothing, and leaves
// Test disabled.
class SoundChoice : public QWidget {
    Q_OBJECT

public:
    using Player = std::function<void(const std::string& name)>;

    // play: the sound theme (Sound::play) unless given.
    // tell: hears why a change was not taken.
    explicit SoundChoice(SettingsStore& store, Player play = {}, RefusalTeller tell = {},
                         QWidget* parent = nullptr);

    // The names offered, in order; "none" is silence and shown as "None".
    static const std::vector<std::string>& names();

    QPushButton* testButton() const { return m_test; }
    ChoiceMenu* menu() const { return m_menu; }

private:
    void refresh();
    void choose(const QString& title);

    SettingsStore& m_store;
    Player m_play;
    RefusalTeller m_tell;
    QPushButton* m_test;
    ChoiceMenu* m_menu;
};

} // namespace tollin
