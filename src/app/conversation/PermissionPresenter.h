#pragma once

#include "PermissionSheet.h"
#include "ReturnArming.h"

#include <QObject>
#include <QPointer>

#include <chrono>

namespace tollin {

class SessionModel;

// Keeps a permission sheet over a window for as long as the session waits for permission: it
// comes up with the oldest open request, shows the next one in place once that is answered, and
// goes away without answering anything when the session stops waiting. Whatever ends a request
// other than a button (closing the sheet, closing the window) answers it cancelled, so the agent
// is never left waiting on a sheet nobody can see.
class PermissionPresenter : public QObject {
    Q_OBJECT

public:
    PermissionPresenter(SessionModel* session, QWidget* window,
                        std::chrono::milliseconds armingDelay = ReturnArming::standardDelay);
    ~PermissionPresenter() override;

    // The sheet while one is up, else none.
    PermissionSheet* sheet() const { return m_sheet; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    // Whether the pane is in a window that is shown, which the sheet can stand over.
    bool placed() const;
    void answer(PermissionOutcome outcome);
    void dismissSheet();

    QPointer<SessionModel> m_session;
    QPointer<QWidget> m_window;
    std::chrono::milliseconds m_armingDelay;
    QPointer<PermissionSheet> m_sheet;
};

} // namespace tollin
