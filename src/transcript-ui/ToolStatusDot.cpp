/*
 * Paints a tool row's status and stays on the shared pulse clock only while the dot is live and
 * visible. State changes, shows and hides all end in renewPulse(), which attaches or detaches by
 * what holds at that moment. A tick only asks for a repaint; paintEvent() then reads the current
 * opacity from the clock.
 */
#include "ToolStatusDot.h"

#include "AssetCatalogue.h"
#include "PulseClock.h"

#include <QPainter>

namespace tollin {

ToolStatusDot::ToolStatusDot(QWidget* parent) : QWidget(parent)
{
    setFixedSize(7, 7);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setVisible(false);
    connect(&PulseClock::shared(), &PulseClock::ticked, this, [this] {
        if (m_state == State::live && isVisible())
            update();
    });
}

ToolStatusDot::~ToolStatusDot()
{
    // The clock was given this pointer by attach(), so it is taken back before the dot is gone.
    PulseClock::shared().detach(this);
}

ToolStatusDot::State ToolStatusDot::stateFor(std::optional<ToolCallStatus> status)
{
    if (!status)
        return State::none;
    switch (*status) {
    case ToolCallStatus::pending:
    case ToolCallStatus::inProgress:
        return State::live;
    case ToolCallStatus::failed:
        return State::failed;
    case ToolCallStatus::completed:
        break;
    }
    return State::none;
}

void ToolStatusDot::setState(State state)
{
    if (m_state == state)
        return;
    // Set before setVisible(), whose show or hide event may already call renewPulse(). The call at
    // the end covers a change between live and failed, which sends neither event.
    m_state = state;
    setVisible(state != State::none);
    update();
    renewPulse();
}

void ToolStatusDot::renewPulse()
{
    if (m_state == State::live && isVisible())
        PulseClock::shared().attach(this);
    else
        PulseClock::shared().detach(this);
}

double ToolStatusDot::opacity() const
{
    // Every live dot is on one 1.8-second cycle: 0.9 seconds down to 0.35 and back.
    return m_state == State::live ? PulseClock::shared().opacity(0.9, 0.35) : 1.0;
}

void ToolStatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    painter.setPen(Qt::NoPen);
    const QString name = m_state == State::failed ? QStringLiteral("Failed")
                                                  : QStringLiteral("Live");
    painter.setBrush(AssetCatalogue::application().resolvedColor(name));
    painter.drawEllipse(QRectF(rect()));
}

void ToolStatusDot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    renewPulse();
}

void ToolStatusDot::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    renewPulse();
}

} // namespace tollin
