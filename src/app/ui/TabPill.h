#pragma once

#include <QAbstractButton>
#include <QString>

#include <optional>

namespace tollin {

// The pill-shaped tab button of a tab row: a title, an optional count after it, and a selected
// state that its owner sets. A click only reports itself (clicked); the owner decides the tab.
// The title is shown as it stands: an "&" in it (a project's name) is text, never a key.
// Assistive technology hears a button with the selected trait while it is the tab showing.
class TabPill : public QAbstractButton {
    Q_OBJECT

public:
    explicit TabPill(const QString& title, std::optional<int> count = std::nullopt,
                     bool selected = false, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    std::optional<int> count() const { return m_count; }
    void setCount(std::optional<int> count);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int pillHeight = 26;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString countText() const;

    QString m_title;
    std::optional<int> m_count;
    bool m_selected;
    bool m_hovered = false;
};

} // namespace tollin
