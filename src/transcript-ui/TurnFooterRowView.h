#pragma once

#include "TranscriptItem.h"
#include "Typography.h"

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

namespace tollin {

// Closes a finished turn: how long it took, when it ended, and a button that copies the turn's
// answer and shows a checkmark for a moment.
class TurnFooterRowView : public QWidget {
    Q_OBJECT

public:
    // The appearance picks the label's faint colour; it must be the one the typography's
    // colours were resolved in, which need not be the process's.
    explicit TurnFooterRowView(const Typography& typography,
                               Appearance appearance = currentAppearance(),
                               QWidget* parent = nullptr);

    // What the label reads the time against, in which locale and zone (empty: the process's);
    // replaced by tests.
    std::function<double()> now;
    std::string locale;
    std::string timeZone;

    // Draws the label and the button's symbol in the colours of another appearance.
    void setColors(const Typography& typography, Appearance appearance);

    void configure(std::int64_t seconds, double endedAt, const QString& text);
    void configure(const TranscriptItem::TurnEnd& end);

    // Puts the answer on the clipboard and shows the checkmark until 1.5 seconds after the
    // last copy.
    void copyText();

    QString labelText() const { return m_label->text(); }
    QColor labelColor() const { return m_label->palette().color(m_label->foregroundRole()); }
    QRect labelGeometry() const { return m_label->geometry(); }
    bool showsCheckmark() const { return m_checkmark; }
    const QToolButton& copyButton() const { return *m_copy; }
    const QTimer& copiedReset() const { return m_copiedReset; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showCheckmark(bool checkmark);
    void layoutChildren();

    QColor m_muted;
    QLabel* m_label;
    QToolButton* m_copy;
    QString m_text;
    bool m_checkmark = false;
    QTimer m_copiedReset;
};

} // namespace tollin
