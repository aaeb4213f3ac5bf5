#pragma once

#include "ChoiceMenu.h"
#include "Setting.h"

namespace tollin {

class SettingsStore;

// The code font: "System", a divider, then every fixed-pitch family this computer has, each item
// set in its own family. The face shows the stored name, also one that is not installed.
class CodeFontChoice : public ChoiceMenu {
    Q_OBJECT

public:
    // tell: hears why a change was not taken.
    explicit CodeFontChoice(SettingsStore& store, RefusalTeller tell = {},
                            QWidget* parent = nullptr);

protected:
    void fill(QMenu* menu) override;

private:
    void refresh();

    SettingsStore& m_store;
    RefusalTeller m_tell;
};

} // namespace tollin
