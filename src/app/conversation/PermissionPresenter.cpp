#include "PermissionPresenter.h"

#include "SessionModel.h"

#include <QEvent>

namespace tollin {

PermissionPresenter::PermissionPresenter(SessionModel* session, QWidget* window,
                                         std::chrono::milliseconds armingDelay)
    : QObject(window), m_session(session), m_window(window), m_armingDelay(armingDelay)
{
    connect(session, &SessionModel::stateChanged, this, &PermissionPresenter::follow);
    window->installEventFilter(this);
    follow();
}

PermissionPresenter::~PermissionPresenter()
{
    dismissSheet();
}

void PermissionPresenter::follow()
{
    const RequestPermissionParams* request = m_session ? m_session->state().request() : nullptr;
    if (!request || !m_window) {
        dismissSheet();
        return;
    }
    if (m_sheet) {
        m_sheet->setRequest(*request);
        // The person closed the sheet on the last request; this one still needs an answer.
        if (!m_sheet->isVisible() && placed())
            m_sheet->open();
        return;
    }
    // A pane made for a session that already waits is put into its window only after it is
    // made: a sheet opened before would stand over no window, neither placed over it nor
    // holding it. The sheet comes once the pane is in a window that is shown.
    if (!placed())
        return;
    m_sheet = new PermissionSheet(
        QString::fromStdString(m_session->harness().name), *request,
        [this](PermissionOutcome outcome) { answer(std::move(outcome)); }, m_window, m_armingDelay);
    m_sheet->open();
}

bool PermissionPresenter::placed() const
{
    return m_window && m_window->window()->isVisible();
}

void PermissionPresenter::answer(PermissionOutcome outcome)
{
    if (!m_session)
        return;
    m_session->answerPermission(std::move(outcome));
    // The next request may equal the last one, which changes no state: show it regardless.
    follow();
}

void PermissionPresenter::dismissSheet()
{
    if (!m_sheet)
        return;
    PermissionSheet* sheet = m_sheet;
    m_sheet = nullptr;
    sheet->withdraw();
    sheet->deleteLater();
}

bool PermissionPresenter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window &&
        (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) &&
        (!m_sheet || !m_sheet->isVisible()))
        follow();
    if (watched == m_window && event->type() == QEvent::Close && m_sheet && m_session) {
        // The window goes with every request still open: none of them can be answered now.
        // Each answer takes one open request off the session's queue.
        const RequestPermissionParams* open = m_session->state().request();
        for (int left = 10000; open && left > 0; --left) {
            m_session->answerPermission(PermissionOutcome::cancelled());
            open = m_session ? m_session->state().request() : nullptr;
        }
        dismissSheet();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tollin
