#pragma once

#include "ToolStatusDot.h"
#include "TranscriptRow.h"
#include "Typography.h"

#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

// A folded run of tool calls: chevron, "N tool calls", the run's icons and its status dot. A
// click or a press of the row opens or closes the run; hovering turns it from muted to ink.
class ToolRunRowView : public QWidget {
    Q_OBJECT

public:
    explicit ToolRunRowView(const Typography& typography, QWidget* parent = nullptr);

    // Set by the table at every configuration; called on a click or an accessibility press.
    std::function<void()> onToggle;

    // `items`: a vector of items or `TranscriptItems`.
    template <typename Items> void configure(const ToolRun& run, const Items& items);
    // Takes the typography's ink and muted colours from now on.
    void setColors(const Typography& typography);
    // For a view the table takes back to show another row: no hover, no toggle.
    void prepareForReuse();

    QString summary() const { return m_summary; }
    bool expanded() const { return m_expanded; }
    bool hovering() const { return m_hovering; }
    const std::optional<std::string>& runID() const { return m_runID; }
    // The chevron's turn in degrees: 0 closed, 90 open, between while it turns.
    double chevronAngle() const { return m_angle; }
    bool isTurning() const { return m_turn.state() == QAbstractAnimation::Running; }
    const std::vector<QLabel*>& iconViews() const { return m_icons; }
    const ToolStatusDot& dot() const { return *m_dot; }
    QColor color() const;
    QRectF summaryRect() const;

    void toggle();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);
    void applyColors();
    void layoutIcons();

    QColor m_ink;
    QColor m_muted;
    QFont m_font;
    QString m_summary;
    std::vector<ToolIcon> m_iconValues;
    std::vector<QLabel*> m_icons; // a pool that only grows; the ones past the run's are hidden
    ToolStatusDot* m_dot;
    std::optional<std::string> m_runID;
    bool m_expanded = false;
    bool m_hovering = false;
    double m_angle = 0;
    QVariantAnimation m_turn;
};

} // namespace tollin
