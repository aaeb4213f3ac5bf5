#pragma once

#include "SessionUpdate.h"

#include <QWidget>

#include <optional>

namespace tollin {

// The 7-pixel dot of a tool row: hidden, steady in the failure colour, or pulsing in the live
// colour on the shared pulse clock. It asks the clock for ticks only while it is live and shown.
class ToolStatusDot : public QWidget {
    Q_OBJECT

public:
    enum class State { none, live, failed };

    explicit ToolStatusDot(QWidget* parent = nullptr);
    ~ToolStatusDot() override;

    // live for pending and in progress, failed for failed, none for completed and no status.
    static State stateFor(std::optional<ToolCallStatus> status);

    State state() const { return m_state; }
    void setState(State state);
    // The opacity the dot is drawn with now.
    double opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void renewPulse();

    State m_state = State::none;
};

} // namespace tollin
