#pragma once

#include <QStringList>
#include <QToolButton>

class QAction;
class QMenu;

namespace tollin {

// The face of every menu of the settings pages: the text at 13 (ink, faint when disabled) cut at
// the end, then a small muted chevron, on the surface colour in a 156 × 28 rounded rectangle
// whose hairline darkens while the pointer is over it.
class ChoiceLabel : public QToolButton {
    Q_OBJECT

public:
    explicit ChoiceLabel(QWidget* parent = nullptr);

    void setLabelText(const QString& text);
    QString labelText() const { return m_text; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override { return {faceWidth, faceHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int faceWidth = 156;
    static constexpr int faceHeight = 28;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_text;
    bool m_hovered = false;
};

// A pull-down list of named choices under a ChoiceLabel. The item equal to the selection carries
// the check mark; picking it does nothing, picking another emits chosen with its title. Items are
// made each time the list opens, so a long list costs nothing until then.
class ChoiceMenu : public ChoiceLabel {
    Q_OBJECT

public:
    explicit ChoiceMenu(QWidget* parent = nullptr);

    // The titles in display order and the title on the face ("" for none of them), which also
    // names the item that carries the check mark.
    void setChoices(const QStringList& choices, const QString& selection)
    {
        setChoices(choices, selection, selection);
    }
    // The same, for a face that may read like a title without being that choice: only the item
    // titled `checked` carries the check mark ("" for none).
    void setChoices(const QStringList& choices, const QString& selection, const QString& checked);
    const QStringList& choices() const { return m_choices; }
    QString selection() const { return labelText(); }
    QMenu* list() const { return m_menu; }

    // The items of the list as it opens now, made afresh.
    QList<QAction*> items();

signals:
    void chosen(const QString& title);

protected:
    // Fills the emptied list; the default makes one checkable item per choice.
    virtual void fill(QMenu* menu);
    // One checkable item; picking it emits chosen unless it carries the check mark.
    QAction* addItem(QMenu* menu, const QString& title, bool checked);

private:
    QMenu* m_menu;
    QStringList m_choices;
    QString m_checked;
};

} // namespace tollin
