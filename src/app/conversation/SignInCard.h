#pragma once

#include "InitializeResult.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QPushButton;

namespace tollin {

class CardSurface;
class TintedLabel;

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
    const std::vector<QPushButton*>& buttons() const { return m_buttons; }

signals:
    void signIn(const QString& methodId);

private:
    CardSurface* m_surface;
    TintedLabel* m_title;
    TintedLabel* m_failure = nullptr;
    TintedLabel* m_hint = nullptr;
    std::vector<QPushButton*> m_buttons;
};

} // namespace tollin
