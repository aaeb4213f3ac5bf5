/*
 * Assembles a clickable card from an optional strip of stats, the first few telemetry panels and a
 * count of those left out. Everything is built once in the constructor from the charts the card
 * owns. The child widgets only draw; the mouse belongs to the card, whose click runs the action if
 * one was given.
 */
#include "TelemetryCard.h"

#include "ButtonStyles.h"
#include "Hairline.h"
#include "Palette.h"
#include "StatStrip.h"
#include "TelemetryPanelView.h"
#include "Typography.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tollin {

TelemetryCard::TelemetryCard(TelemetryCharts charts, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_charts(std::move(charts)), m_action(std::move(action))
{
    setToolTip(QStringLiteral("Open the telemetry"));
    setAccessibleName(QStringLiteral("Open the telemetry"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_press = PressStyle::apply(this);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    if (!m_charts.stats.empty()) {
        m_strip = new StatStrip(m_charts.stats, true, std::nullopt);
        stack->addWidget(m_strip);
        stack->addWidget(new Hairline);
    }
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 10, 10, 10);
    body->setSpacing(12);
    // With five panels, three are built and the label reads "2 more"; with three or fewer there is
    // no label.
    const std::size_t shown = std::min(shownPanels, m_charts.panels.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const TelemetryLayout::Panel& panel = m_charts.panels[i];
        auto* view =
            new TelemetryPanelView(panel, m_charts.seriesFor(panel), true, nullptr, std::nullopt);
        // Matches the fill that paintEvent gives the card behind the panels.
        view->setBackground(&Palette::surface);
        m_panels.push_back(view);
        body->addWidget(view);
    }
    if (m_charts.panels.size() > shownPanels) {
        m_more =
            new PaletteText(QStringLiteral("%1 more").arg(m_charts.panels.size() - shownPanels),
                            monospacedFont(11), &Palette::faint);
        body->addWidget(m_more, 0, Qt::AlignLeft);
    }
    stack->addLayout(body);

    // The card is one button: presses anywhere on it are its own.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Members are destroyed before the QWidget base deletes its children, so the children go first
// here. Only direct ones are listed, since deleting a widget deletes its descendants and a
// recursive list would then hold dangling pointers.
TelemetryCard::~TelemetryCard()
{
    // The panels read the charts held here.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
}

void TelemetryCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half the pen's width keeps the whole outline inside the widget: at width 100 it
    // is centred on 0.5 and 99.5.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Palette::line(), 1));
    painter.setBrush(Palette::surface());
    painter.drawRoundedRect(shape, 6, 6);
}

} // namespace tollin
