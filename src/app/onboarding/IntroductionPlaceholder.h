#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace tollin {

// What stands in for the introduction until it is built: its greeting and one way past it,
// "Skip", which finishes the introduction with no answers.
class IntroductionPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit IntroductionPlaceholder(std::function<void()> skip, QWidget* parent = nullptr);

    QPushButton* skipButton() const { return m_skip; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_skip;
};

} // namespace tollin
