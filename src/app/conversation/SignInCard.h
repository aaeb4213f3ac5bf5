#pragma once

#include "InitializeResult.h"

#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace tollin {

class CardSurface;
class TintedLabel;

// The button of one sign-in method. Its title is the method's name; where the card is narrower
// than the names side by side, the button narrows and shows the name cut short at its end, so
// every method stays in sight and can be pressed.
class MethodButton : public QPushButton {
    Q_OBJECT

public:
    explicit MethodButton(const QString& name, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // What the button shows at its present width: the name, or its beginning and an ellipsis.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
};

// Shown while the agent refuses to open a session until the person signs in: names the agent,
// says why the last attempt failed, and offers one button per sign-in method the agent
// advertised. It keeps no state; the pane builds a new one whenever the state changes.
class SignInCard : public QWidget {
    Q_OBJECT

public:
    SignInCard(const std::string& harness, const std::vector<AuthMethod>& methods,
               const std::optional<std::string>& failure, QWidget* parent = nullptr);

    static constexpr int maximumWidth = 760;

    CardSurface* surface() const { return m_surface; }
    TintedLabel* title() const { return m_title; }
    TintedLabel* failureLine() const { return m_failure; } // none without a failure
    TintedLabel* terminalHint() const { return m_hint; }   // none when methods exist
    const std::vector<MethodButton*>& buttons() const { return m_buttons; }

signals:
    void signIn(const QString& methodId);

private:
    CardSurface* m_surface;
    TintedLabel* m_title;
    TintedLabel* m_failure = nullptr;
    TintedLabel* m_hint = nullptr;
    std::vector<MethodButton*> m_buttons;
};

} // namespace tollin
