#include "ToolRowView.h"

#include "AccessibleFactory.h"
#include "AssetCatalogue.h"
#include "PlainToolTip.h"
#include "Symbols.h"
#include "ToolTitle.h"
#include "TranscriptColumn.h"

#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolTip>

namespace tollin {

namespace {

// Read out as one line of text, title and status together.
class ToolRowAccessible : public QAccessibleWidget {
public:
    explicit ToolRowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText)
    {}
};

} // namespace

QPixmap toolIconPixmap(const ToolIcon& icon, const QColor& tint, qreal pixelRatio)
{
    if (icon.tollin) {
        const QString mark = AssetCatalogue::application().resolvedImage(QStringLiteral("VandrelMark"));
        QSvgRenderer renderer(mark);
        const QSizeF natural = renderer.defaultSize();
        const double height = natural.width() > 0 ? 11 * natural.height() / natural.width() : 11;
        return Symbols::pixmap(mark, tint, QSizeF(11, height), pixelRatio);
    }
    const auto name = icon.symbolName().value_or("circle.dashed");
    return Symbols::pixmap(QString::fromUtf8(name.data(), qsizetype(name.size())), tint,
                           QSizeF(12, 12), pixelRatio);
}

QString statusWord(ToolCallStatus status)
{
    switch (status) {
    case ToolCallStatus::pending:
        return QStringLiteral("pending");
    case ToolCallStatus::completed:
        return QStringLiteral("done");
    case ToolCallStatus::failed:
        return QStringLiteral("failed");
    case ToolCallStatus::inProgress:
        break;
    }
    return QStringLiteral("running");
}

ToolRowView::ToolRowView(const Typography& typography, QWidget* parent)
    : QWidget(parent),
      m_font(fontWithSize(typography.mono, 12)),
      m_muted(typography.muted),
      m_dot(new ToolStatusDot(this))
{
    installAccessible<ToolRowView, ToolRowAccessible>();
    setObjectName(QStringLiteral("tool"));
}

void ToolRowView::setColors(const Typography& typography)
{
    m_muted = typography.muted;
    update();
}

void ToolRowView::configure(const QString& title, const QString& detail, const ToolIcon& icon,
                            std::optional<ToolCallStatus> status)
{
    m_title = title;
    m_detail = detail;
    m_icon = icon;
    m_dot->setState(ToolStatusDot::stateFor(status));
    setAccessibleName(status ? title + QStringLiteral(", ") + statusWord(*status) : title);
    update();
}

void ToolRowView::configure(const TranscriptItem::Tool& tool)
{
    const auto lab = ToolTitle::labTool(tool.title);
    configure(QString::fromStdString(ToolTitle::title(tool.title)),
              QString::fromStdString(lab ? *lab : tool.title), ToolIcon::of(tool), tool.status);
}

QRectF ToolRowView::iconRect() const
{
    const TranscriptColumn column = TranscriptColumn::of(width());
    return QRectF(column.left, height() / 2.0 - 8, 16, 16);
}

QRectF ToolRowView::titleRect() const
{
    const TranscriptColumn column = TranscriptColumn::of(width());
    const double dotLeft = column.left + column.width - 7;
    const double h = QFontMetricsF(m_font).height();
    const double left = column.left + 24;
    return QRectF(left, height() / 2.0 - h / 2, std::max(0.0, dotLeft - 12 - left), h);
}

namespace {

// A title cut in its middle shows only its two ends, and no column shows a thousand characters
// of either: a longer title is laid out from its ends alone (a command of a megabyte on one line
// took most of a second a paint). Surrogate pairs are kept whole.
QString endsOfTitle(const QString& title)
{
    constexpr qsizetype kEnd = 1024;
    if (title.size() <= 2 * kEnd + 2)
        return title;
    qsizetype head = kEnd;
    if (title.at(head - 1).isHighSurrogate())
        ++head;
    qsizetype tail = title.size() - kEnd;
    if (title.at(tail).isLowSurrogate())
        --tail;
    return title.left(head) + title.mid(tail);
}

// No tooltip shows more than this of a text: a command of megabytes (a here-document that
// writes a data file) was laid out whole at every hover, which held the window for seconds, and
// no screen shows a thousandth of it. A longer text ends after its last whole line within the
// limit, where it has one in the limit's second half, with a line that says more follows; the
// row's title counts the lines. Surrogate pairs are kept whole.
QString shortenedForHover(const QString& text)
{
    constexpr qsizetype kLongest = 64 * 1024;
    if (text.size() <= kLongest)
        return text;
    qsizetype end = kLongest;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    if (const qsizetype feed = text.lastIndexOf(QLatin1Char('\n'), end - 1); feed >= end / 2)
        return text.left(feed) + QStringLiteral("\n\u2026");
    return text.left(end) + QStringLiteral("\u2026");
}

} // namespace

QString ToolRowView::shownTitle() const
{
    return QFontMetricsF(m_font).elidedText(endsOfTitle(m_title), Qt::ElideMiddle,
                                            titleRect().width());
}

QString ToolRowView::hoverText() const
{
    if (m_detail != m_title)
        return shortenedForHover(m_detail);
    return shownTitle() != m_title ? shortenedForHover(m_title) : QString();
}

bool ToolRowView::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString text = hoverText();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(text),
                               this);
        return true;
    }
    return QWidget::event(event);
}

void ToolRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const TranscriptColumn column = TranscriptColumn::of(width());
    m_dot->move(int(column.left + column.width - 7), int(height() / 2.0 - 3.5));
}

void ToolRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF icon = iconRect();
    const QPixmap image = toolIconPixmap(m_icon, m_muted, devicePixelRatioF());
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF(icon.center().x() - size.width() / 2,
                               icon.center().y() - size.height() / 2),
                       image);
    painter.setFont(m_font);
    painter.setPen(m_muted);
    painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
}

} // namespace tollin
