#pragma once

#include "Setting.h"

#include <QWidget>

class QLabel;

namespace tollin {

// The colours the settings' texts take; each label keeps its role and takes the role's colour
// again when the appearance changes.
enum class TextRole { ink, muted, faint };

// A label that shows its text as written (never rich text, never a link) in a role's colour.
QLabel* roleLabel(const QString& text, const QFont& font, TextRole role, QWidget* parent = nullptr);
// Gives every role label below the widget its role's colour in the current appearance.
void recolourRoleLabels(QWidget* root);

// The texts of one setting, one under the other: the title (13 medium, ink), the detail (13,
// muted, wrapped to its whole height and selectable) and the hint when there is one (11, faint).
// Every text is shown as written: never rich text, never a link.
class SettingText : public QWidget {
    Q_OBJECT

public:
    explicit SettingText(const Setting& setting, QWidget* parent = nullptr);

    // Shows another reading of the same row (a project's folders changed); a selection in the
    // detail survives when its text did not change.
    void setSetting(const Setting& setting);

    QLabel* title() const { return m_title; }
    QLabel* detail() const { return m_detail; }
    QLabel* hint() const { return m_hint; } // none without a hint

protected:
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_detail;
    QLabel* m_hint = nullptr;
};

} // namespace tollin
