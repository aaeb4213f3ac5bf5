#pragma once

#include "ToolStatusDot.h"
#include "TranscriptRow.h"
#include "Typography.h"

#include <QPixmap>
#include <QWidget>

#include <optional>

namespace tollin {

// The image of a tool icon tinted in a colour: the kind's symbol, or the application's mark 11
// pixels wide for the lab tools ("circle.dashed" where the mark is missing).
QPixmap toolIconPixmap(const ToolIcon& icon, const QColor& tint, qreal pixelRatio);

// One tool call as a quiet line of the transcript: icon, title (elided in the middle) and
// status dot, in the transcript column. It reacts to no mouse button.
class ToolRowView : public QWidget {
    Q_OBJECT

public:
    explicit ToolRowView(const Typography& typography, QWidget* parent = nullptr);

    // Draws the icon and the title in the typography's muted colour from now on.
    void setColors(const Typography& typography);

    // title: shown; detail: the full name, the tooltip when it differs from the title.
    void configure(const QString& title, const QString& detail, const ToolIcon& icon,
                   std::optional<ToolCallStatus> status);
    // The same from a tool item: its one-line title, the lab tool's plain name or the raw
    // title as the detail, and its icon and status.
    void configure(const TranscriptItem::Tool& tool);

    // The title as drawn at the current width, and the tooltip a hover shows: the detail when
    // it differs from the title, else the whole title when it is cut, else none; of a text of
    // more than 64 Ki characters only its start.
    QString shownTitle() const;
    QString hoverText() const;
    const ToolStatusDot& dot() const { return *m_dot; }

    QRectF iconRect() const;
    QRectF titleRect() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont m_font;
    QColor m_muted;
    QString m_title;
    QString m_detail;
    ToolIcon m_icon;
    ToolStatusDot* m_dot;
};

// The word read out after a tool's title: pending, done, failed, running.
QString statusWord(ToolCallStatus status);

} // namespace tollin
