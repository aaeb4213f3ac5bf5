/*
 * Shows a folded run of tool calls as one row and turns clicks, keys and accessibility presses
 * into a call of onToggle. The row does not flip m_expanded itself: toggle() only reports, and the
 * owner calls configure() with the new state, which also starts the chevron's turn. paintEvent()
 * draws just the chevron and the summary; the icons and the dot are child widgets that
 * layoutIcons() places. Hover and colour changes go through applyColors(), because the icons are
 * pixmaps already tinted.
 */
#include "ToolRunRowView.h"

#include "AccessibleFactory.h"
#include "Motion.h"
#include "Symbols.h"
#include "ToolRowView.h"
#include "TranscriptColumn.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tollin {

namespace {

// A disclosure: a button that is expandable and says whether it is open; pressing it toggles.
class ToolRunAccessible : public QAccessibleWidget {
public:
    explicit ToolRunAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = row()->expanded();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            row()->toggle();
    }

private:
    ToolRunRowView* row() const { return static_cast<ToolRunRowView*>(widget()); }
};

} // namespace

ToolRunRowView::ToolRunRowView(const Typography& typography, QWidget* parent)
    : QWidget(parent),
      m_ink(typography.ink),
      m_muted(typography.muted),
      m_font(systemFont(13)),
      m_dot(new ToolStatusDot(this))
{
    installAccessible<ToolRunRowView, ToolRunAccessible>();
    setObjectName(QStringLiteral("toolRun"));
    // Reached with Tab only: a click toggles the run without taking the keyboard focus.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Both control points lie at the full value, so the turn starts fast and settles slowly; a
    // segment has to end at (1, 1) for the curve to be complete.
    curve.addCubicBezierSegment(QPointF(0.23, 1.0), QPointF(0.32, 1.0), QPointF(1, 1));
    m_turn.setEasingCurve(curve);
    m_turn.setDuration(150);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toDouble();
        update();
    });
}

template <typename Items> void ToolRunRowView::configure(const ToolRun& run, const Items& items)
{
    const std::string id = run.id(items);
    // Only the same run opened or closed on screen turns its chevron visibly; a reused view
    // or a run scrolled in already open shows the turn it has.
    const bool animated = m_runID == id && m_expanded != run.expanded && isVisible() &&
                          Motion::shared().allowed();
    // Stored only after the comparison above, which needs the run and the state shown before.
    m_runID = id;
    m_expanded = run.expanded;

    m_summary = run.count() == 1 ? QStringLiteral("1 tool call")
                                 : QStringLiteral("%1 tool calls").arg(run.count());
    m_iconValues = run.icons(items);
    while (m_icons.size() < m_iconValues.size()) {
        auto* view = new QLabel(this);
        // Lets a click on an icon fall through to the row, so that it toggles too.
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        view->setAlignment(Qt::AlignCenter);
        view->resize(16, 16);
        m_icons.push_back(view);
    }
    for (size_t i = 0; i < m_icons.size(); ++i)
        m_icons[i]->setVisible(i < m_iconValues.size());
    m_dot->setState(ToolStatusDot::stateFor(run.status(items)));

    const double target = m_expanded ? 90 : 0;
    // Stopped first, or a turn still running would go on writing m_angle over the value set below.
    m_turn.stop();
    if (animated) {
        // Starts from the angle now drawn: a run closed while its chevron is at 40 degrees turns
        // back from 40, without a jump to 90.
        m_turn.setStartValue(m_angle);
        m_turn.setEndValue(target);
        m_turn.start();
    } else {
        m_angle = target;
    }
    // Needs m_iconValues and the pool filled above, since it gives each label its pixmap.
    applyColors();
    setAccessibleName(m_summary);
    QAccessible::State changed;
    // Names the state that changed, not its value; a reader then asks state(), so m_expanded must
    // be set by now.
    changed.expanded = true;
    QAccessibleStateChangeEvent notice(this, changed);
    QAccessible::updateAccessibility(&notice);
    // The icons start where the summary ends, so a new text moves them even when the row keeps its
    // size.
    layoutIcons();
    update();
}

// The template's body is in this file, so other files can link only to the instances made here;
// another list type needs its own line.
template void ToolRunRowView::configure(const ToolRun&, const std::vector<TranscriptItem>&);
template void ToolRunRowView::configure(const ToolRun&, const TranscriptItems&);

void ToolRunRowView::prepareForReuse()
{
    setHovering(false);
    onToggle = nullptr;
}

QColor ToolRunRowView::color() const
{
    return m_hovering ? m_ink : m_muted;
}

void ToolRunRowView::setColors(const Typography& typography)
{
    m_ink = typography.ink;
    m_muted = typography.muted;
    applyColors();
}

void ToolRunRowView::applyColors()
{
    const QColor tint = color();
    for (size_t i = 0; i < m_iconValues.size() && i < m_icons.size(); ++i)
        m_icons[i]->setPixmap(toolIconPixmap(m_iconValues[i], tint, devicePixelRatioF()));
    update();
}

// In a row 1000 wide the column is 760 from 120: the text starts at 144, the dot at 873, and the
// summary gets at most 873 - 12 - 144 = 717. The two pixels over the rounded-up advance keep a
// summary that fits from being elided.
QRectF ToolRunRowView::summaryRect() const
{
    const TranscriptColumn column = TranscriptColumn::of(width());
    const QFontMetricsF metrics(m_font);
    const double dotLeft = column.left + column.width - 7;
    const double left = column.left + 24;
    const double w = std::ceil(metrics.horizontalAdvance(m_summary)) + 2;
    const double h = metrics.height();
    return QRectF(left, height() / 2.0 - h / 2, std::max(0.0, std::min(w, dotLeft - 12 - left)),
                  h);
}

void ToolRunRowView::layoutIcons()
{
    double x = summaryRect().right() + 10;
    const int top = int(std::floor(height() / 2.0 - 8));
    for (size_t i = 0; i < m_icons.size() && i < m_iconValues.size(); ++i) {
        m_icons[i]->setGeometry(int(std::round(x)), top, 16, 16);
        // Sixteen pixels of icon and a gap of four: a summary that ends at 230 has its icons at
        // 240, 260 and 280.
        x += 20;
    }
    const TranscriptColumn column = TranscriptColumn::of(width());
    m_dot->move(int(column.left + column.width - 7), int(height() / 2.0 - 3.5));
}

void ToolRunRowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutIcons();
}

void ToolRunRowView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const TranscriptColumn column = TranscriptColumn::of(width());
    const QColor tint = color();
    const QPixmap chevron = Symbols::pixmap(QStringLiteral("chevron.right"), tint, QSizeF(10, 10),
                                            devicePixelRatioF());
    painter.save();
    // The origin moves to the chevron's centre, so that it turns in place when drawn from (-5,
    // -5); restore() keeps the text below unturned.
    painter.translate(column.left + 8, height() / 2.0);
    painter.rotate(m_angle);
    painter.drawPixmap(QPointF(-5, -5), chevron);
    painter.restore();
    painter.setFont(m_font);
    painter.setPen(tint);
    const QRectF summary = summaryRect();
    painter.drawText(summary, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(m_font).elidedText(m_summary, Qt::ElideRight, summary.width()));
}

void ToolRunRowView::setHovering(bool hovering)
{
    // Without this, a repeated call would make every icon's pixmap again for the same tint.
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    applyColors();
}

void ToolRunRowView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void ToolRunRowView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void ToolRunRowView::toggle()
{
    // Empty on a recycled view until it is configured for its next row; a press then does nothing.
    if (onToggle)
        onToggle();
}

void ToolRunRowView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        toggle();
    else
        QWidget::mousePressEvent(event);
}

void ToolRunRowView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        toggle();
        // Returns without the base class, which would ignore the key and let it travel on to the
        // parent.
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ToolRunRowView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}

} // namespace tollin
