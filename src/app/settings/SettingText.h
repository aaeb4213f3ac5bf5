#pragma once

#include "Setting.h"

#include <QWidget>

class QLabel;

namespace tollin {

// The texts of one setting, one under the other: the title (13 medium, ink), the detail (13,
// muted, wrapped to its whole height and selectable) and the hint when there is one (11, faint).
// Every text is shown as written: never rich text, never a link.
class SettingText : public QWidget {
    Q_OBJECT

public:
    explicit SettingText(const Setting& setting, QWidget* parent = nullptr);

    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }
    QLabel* hint() const { return m_hint; } // none without a hint

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QLabel* m_title;
    QLabel* m_detail;
    QLabel* m_hint = nullptr;
};

} // namespace tollin
