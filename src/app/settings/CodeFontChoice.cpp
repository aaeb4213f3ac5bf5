#include "CodeFontChoice.h"

#include "Setting.h"
#include "SettingsStore.h"
#include "Typography.h"

#include <QAction>
#include <QFontDatabase>
#include <QMenu>
#include <QSet>

namespace tollin {

CodeFontChoice::CodeFontChoice(SettingsStore& store, RefusalTeller tell, QWidget* parent)
    : ChoiceMenu(parent), m_store(store), m_tell(std::move(tell))
{
    connect(this, &ChoiceMenu::chosen, this, [this](const QString& title) {
        // Only the families' items emit chosen: "System" has an item of its own (see fill).
        writeSetting(m_store, TollinSettings::Key::codeFont, title.toStdString(), m_tell);
        refresh();
    });
    connect(&m_store, &SettingsStore::settingsChanged, this, &CodeFontChoice::refresh);
    refresh();
}

void CodeFontChoice::refresh()
{
    const std::string& font = m_store.settings().codeFont;
    setChoices({}, font == "system" ? QStringLiteral("System") : QString::fromStdString(font));
}

void CodeFontChoice::fill(QMenu* menu)
{
    const QString font = QString::fromStdString(m_store.settings().codeFont);
    QAction* system = menu->addAction(QStringLiteral("System"));
    system->setCheckable(true);
    system->setChecked(font == QStringLiteral("system"));
    connect(system, &QAction::triggered, this, [this, checked = system->isChecked()] {
        if (!checked) {
            writeSetting(m_store, TollinSettings::Key::codeFont, std::string("system"), m_tell);
            refresh();
        }
    });
    menu->addSeparator();
    // Asking for a family this computer lacks sends the font system searching for a substitute,
    // several milliseconds each: such an item keeps the menu's own font.
    static const QSet<QString> installed = [] {
        const QStringList families = QFontDatabase::families();
        return QSet<QString>(families.begin(), families.end());
    }();
    for (const QString& family : m_store.monospacedFamilies()) {
        QAction* item = addItem(menu, family, family == font);
        if (installed.contains(family))
            item->setFont(fontWithSize(QFont(family), 13));
    }
}

} // namespace tollin
