#pragma once

#include <QWidget>

#include <string>

class QTextEdit;

namespace tollin {

class CardSurface;
class TintedLabel;

// Shown while starting or talking to the agent has failed: the failure message and, when the
// agent wrote any, the end of its error output in a small box that scrolls and can be copied.
class AgentFailure : public QWidget {
    Q_OBJECT

public:
    AgentFailure(const std::string& message, const std::string& output, QWidget* parent = nullptr);

    static constexpr int maximumWidth = 760;
    static constexpr int outputHeight = 160;

    CardSurface* surface() const { return m_surface; }
    TintedLabel* message() const { return m_message; }
    QTextEdit* output() const { return m_output; } // none for an empty output

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitOutput();
    void recolourOutput();

    CardSurface* m_surface;
    TintedLabel* m_message;
    QTextEdit* m_output = nullptr;
};

} // namespace tollin
