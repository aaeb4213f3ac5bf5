#pragma once

#include <QString>

#include <filesystem>
#include <functional>

class QMessageBox;
class QWidget;

namespace tollin {

// Shows one alert over the window (window-modal, so the event loop keeps running), brings the
// window to the front, and runs the action once the button was pressed or the alert dismissed.
QMessageBox* runAlert(QWidget* window, const QString& message, const QString& informativeText,
                      const QString& buttonTitle, std::function<void()> action);

// The two alerts of the start; both are queued to run after the current work. The failure's only
// way on is "Quit", which runs `quit`.
void showLaunchFailure(QWidget* window, const QString& message, const QString& advice,
                       std::function<void()> quit);
void showMovedAsideNotice(QWidget* window, const std::filesystem::path& location);

} // namespace tollin
