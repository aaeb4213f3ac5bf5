/*
 * Shows the alerts of the start without blocking the caller. Both notices post a call to the event
 * loop, which then builds a one-button alert through runAlert(). The alert deletes itself once
 * closed, so a pointer to it is good only until then.
 */
#include "StartupAlerts.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace tollin {

QMessageBox* runAlert(QWidget* window, const QString& message, const QString& informativeText,
                      const QString& buttonTitle, std::function<void()> action)
{
    if (window) {
        window->raise();
        window->activateWindow();
    }
    auto* alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    alert->setIcon(QMessageBox::NoIcon);
    alert->setWindowTitle(QStringLiteral("Vandrel Tollin"));
    // Both texts may quote a path or an error from the database: shown as written, never as
    // markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(message);
    alert->setInformativeText(informativeText);
    // Qt makes this label only when an informative text is set, so the search has to follow
    // setInformativeText(); with an empty text there may be no label.
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    QPushButton* button = alert->addButton(buttonTitle, QMessageBox::AcceptRole);
    alert->setDefaultButton(button);
    // Escape and closing the alert count as this button, so finished, and with it the action,
    // covers every way out.
    alert->setEscapeButton(button);
    QObject::connect(alert, &QMessageBox::finished, alert, [action = std::move(action)] {
        if (action)
            action();
    });
    alert->open();
    return alert;
}

void showLaunchFailure(QWidget* window, const QString& message, const QString& advice,
                       std::function<void()> quit)
{
    QPointer<QWidget> guard(window);
    // The window is the timer's context: if it is destroyed first, the alert is dropped.
    QTimer::singleShot(0, window, [guard, message, advice, quit = std::move(quit)] {
        runAlert(guard, message, advice, QObject::tr("Quit"), quit);
    });
}

void showMovedAsideNotice(QWidget* window, const std::filesystem::path& location)
{
    // Built now, as the reference to the path may no longer hold when the timer fires.
    const QString text = QObject::tr("The old one is kept at %1.")
                             .arg(QString::fromStdString(location.string()));
    QPointer<QWidget> guard(window);
    QTimer::singleShot(0, window, [guard, text] {
        runAlert(guard,
                 QObject::tr("Vandrel Tollin could not read its database, so it started a new one."),
                 text, QObject::tr("OK"), {});
    });
}

} // namespace tollin
