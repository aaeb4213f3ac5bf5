/*
 * Keeps a Test button and a menu in step with the store's sound setting. A picked title goes
 * through choose, which turns it back into a stored name, writes it, and calls refresh to reread
 * the store. The same refresh runs on settingsChanged, so an edit made elsewhere shows here too.
 */
#include "SoundChoice.h"

#include "ButtonStyles.h"
#include "ChoiceMenu.h"
#include "Setting.h"
#include "SettingsStore.h"
#include "Sound.h"
#include "Typography.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <algorithm>

namespace tollin {

namespace {

QString shown(const std::string& name)
{
    return name == "none" ? QStringLiteral("None") : QString::fromStdString(name);
}

} // namespace

const std::vector<std::string>& SoundChoice::names()
{
    // Built once on the first call, so both ends of the search in refresh come from the same
    // vector.
    static const std::vector<std::string> list{"none", "Glass",     "Tink", "Pop",
                                               "Purr", "Submarine", "Hero", "MTA R211 Door Chime"};
    return list;
}

SoundChoice::SoundChoice(SettingsStore& store, Player play, RefusalTeller tell, QWidget* parent)
    : QWidget(parent), m_store(store),
      m_play(play ? std::move(play) : Player([](const std::string& name) { Sound::play(name); })),
      m_tell(std::move(tell)), m_test(new QPushButton(tr("Test"), this)),
      m_menu(new ChoiceMenu(this))
{
    m_test->setFont(systemFont(12));
    TestSoundButtonStyle::apply(m_test, QStringLiteral("speaker.wave.2"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_test, 0, Qt::AlignVCenter);
    layout->addWidget(m_menu, 0, Qt::AlignVCenter);

    // The name is read at the click, so Test plays the sound then in force, also one from outside
    // the list.
    connect(m_test, &QPushButton::clicked, this, [this] { m_play(m_store.settings().sound); });
    connect(m_menu, &ChoiceMenu::chosen, this, &SoundChoice::choose);
    connect(&m_store, &SettingsStore::settingsChanged, this, &SoundChoice::refresh);
    refresh();
}

void SoundChoice::refresh()
{
    const std::string& sound = m_store.settings().sound;
    QStringList titles;
    for (const std::string& name : names())
        titles << shown(name);
    // A name from outside the list shows as it is written, with no item checked, also when it
    // reads like one of the titles ("None" by hand is not the silence "none").
    const bool offered = std::find(names().begin(), names().end(), sound) != names().end();
    // The third argument is the checked title: "Glass" passes "Glass" twice, while an unlisted
    // "Bell" passes "Bell" and then an empty string.
    m_menu->setChoices(titles, shown(sound), offered ? shown(sound) : QString());
    m_test->setEnabled(sound != "none");
}

void SoundChoice::choose(const QString& title)
{
    // The reverse of shown().
    const std::string name = title == QStringLiteral("None") ? "none" : title.toStdString();
    const bool taken = writeSetting(m_store, TollinSettings::Key::sound, name, m_tell);
    // Runs after a refusal too, putting the menu back to the stored sound.
    refresh();
    if (taken && name != "none")
        m_play(name);
}

} // namespace tollin
