#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace tollin {

class SymbolButton;
class TintedLabel;

// The follow-ups that wait for the running turn to end, one line each, in the order they will
// be sent, each with a button that takes it back. Rows are told apart by position, so two equal
// messages are two rows.
class PendingMessages : public QWidget {
    Q_OBJECT

public:
    explicit PendingMessages(QWidget* parent = nullptr);

    void setMessages(const std::vector<std::string>& messages);
    const std::vector<std::string>& messages() const { return m_messages; }

    // The parts of row i, for tests and assistive technology.
    TintedLabel* messageLabel(std::size_t row) const;
    SymbolButton* removeButton(std::size_t row) const;

    static constexpr int rowHeight = 24;

signals:
    void withdraw(int index);

private:
    std::vector<std::string> m_messages;
    std::vector<QWidget*> m_rows;
};

} // namespace tollin
