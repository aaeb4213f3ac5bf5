#pragma once

#include "RequestPermissionParams.h"
#include "ReturnArming.h"

#include <QDialog>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QPlainTextEdit;

namespace tollin {

// The window-modal sheet in which the person answers an agent's request to run a tool: who asks,
// what the tool call is, and one button per answer the agent offers. Return presses the first
// allow-once answer, but only once the arming delay has passed since this tool call was shown;
// Escape presses the first reject-once answer at once, or answers cancelled when there is none,
// so that a request without a way out never locks the window. Closing the sheet answers
// cancelled. Each request is answered at most once, however many keys and clicks arrive.
class PermissionSheet : public QDialog {
    Q_OBJECT

public:
    using AnswerAction = std::function<void(PermissionOutcome outcome)>;

    PermissionSheet(QString harness, RequestPermissionParams request, AnswerAction answer,
                    QWidget* parent = nullptr,
                    std::chrono::milliseconds armingDelay = ReturnArming::standardDelay);

    // The allow answers first, then every other, each group in the order the agent sent it.
    static std::vector<PermissionOption> orderedOptions(const std::vector<PermissionOption>& options);
    // The first allow-once answer, which Return presses; the first reject-once one, for Escape.
    static std::optional<std::string> defaultOptionId(const std::vector<PermissionOption>& options);
    static std::optional<std::string> cancelOptionId(const std::vector<PermissionOption>& options);
    // What the tool box shows: a lab tool's own title, else the title whole, else the call's id.
    static QString toolText(const ToolCallUpdate& toolCall);

    // The next request, shown in the same sheet. Another tool call disarms Return again; the
    // same one keeps it armed. Either way the new request may be answered once.
    void setRequest(RequestPermissionParams request);
    const RequestPermissionParams& request() const { return m_request; }

    bool armed() const { return m_arming.armed(); }
    // Whether the request shown has had its answer.
    bool answered() const { return m_answered; }
    // The option buttons, left to right.
    const std::vector<QPushButton*>& buttons() const { return m_buttons; }
    QPushButton* defaultButton() const { return m_defaultButton; }

    // Goes away without answering: the session stopped waiting for this request.
    void withdraw();

protected:
    // Reached by closing the sheet's window: the agent hears cancelled.
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    // Keeps the buttons inside the sheet: in a row when they fit, else one above the other, a
    // name still too long cut short, whole in its tooltip. `names` are the buttons' names.
    void fitButtons(const QStringList& names);
    void recolour();
    void answerOnce(PermissionOutcome outcome);
    void escape();
    void updateReturn();

    QString m_harness;
    RequestPermissionParams m_request;
    AnswerAction m_answer;
    ReturnArming m_arming;
    bool m_answered = false;
    bool m_withdrawing = false;

    QLabel* m_title;
    QPlainTextEdit* m_tool;
    QHBoxLayout* m_row;
    std::vector<QPushButton*> m_buttons;
    QPushButton* m_defaultButton = nullptr;
    QAction* m_return;
    QAction* m_escape;
};

} // namespace tollin
