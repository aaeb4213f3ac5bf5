/*
 * Shows the shell of a ready launch, or only a painted background after a failure, and runs the
 * start-up work once. The first show event queues appear(), which either raises the failure alert
 * or applies the settings, starts the alerts, applies the scene, shows the notice and sends the
 * lead, in that order. Both ways end by setting m_appeared and emitting appeared().
 */
#include "RootView.h"

#include "Alerts.h"
#include "Launch.h"
#include "Log.h"
#include "Palette.h"
#include "SettingsStore.h"
#include "StartupAlerts.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tollin {

namespace {

constexpr Logger kLog("app");

QElapsedTimer& processClock()
{
    static QElapsedTimer clock;
    return clock;
}

} // namespace

void markProcessStart()
{
    processClock().start();
}

void logStartStep(const char* step)
{
    // The clock is invalid until markProcessStart() starts it, so a process that never called that
    // logs nothing.
    if (processClock().isValid())
        kLog.debug("{} {} ms after the start", step, processClock().elapsed());
}

RootView::RootView(Launch& launch, QWidget* shell, Hooks hooks, QWidget* parent)
    : QWidget(parent), m_launch(launch), m_hooks(std::move(hooks))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (shell && launch.isReady())
        layout->addWidget(shell);
    if (launch.isReady()) {
        connect(&launch.settings(), &SettingsStore::settingsChanged, this, [this] {
            // Changes that come before the first appearance are left to appear(), which applies
            // the settings itself.
            if (m_appeared && m_hooks.applySettings)
                m_hooks.applySettings();
        });
    }
}

QSize RootView::minimumSizeHint() const
{
    return QWidget::minimumSizeHint().expandedTo(QSize(960, 600));
}

void RootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appearScheduled)
        return;
    // Set when the work is queued, not when it runs: a window hidden and shown again before the
    // timer fires would otherwise queue appear() twice.
    m_appearScheduled = true;
    // After the window is on screen, so the alerts have a window to sit on.
    QTimer::singleShot(0, this, &RootView::appear);
}

void RootView::appear()
{
    if (!m_launch.isReady()) {
        const auto& failure = *m_launch.failure();
        showLaunchFailure(window(), failure.message, failure.advice, m_hooks.quit);
        m_appeared = true;
        emit appeared();
        return;
    }
    if (m_hooks.applySettings)
        m_hooks.applySettings();
    m_launch.alerts().start();
    if (m_hooks.applyScene)
        m_hooks.applyScene();
    if (m_launch.movedAside())
        showMovedAsideNotice(window(), *m_launch.movedAside());
    if (m_hooks.sendLead)
        m_hooks.sendLead();
    m_appeared = true;
    emit appeared();
}

void RootView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::paper());
    if (!m_painted) {
        // Children paint after their parent and the frame goes to the screen after them: the
        // frame is whole when the event loop next turns.
        QTimer::singleShot(0, this, [] { logStartStep("first frame"); });
    }
    m_painted = true;
}

} // namespace tollin
