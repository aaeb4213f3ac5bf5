#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace tollin {

class Workspace;

// One of the home screen's two cards: a symbol at the top left and a title at the bottom left on
// a 240 × 132 surface, outlined in ink wash while the pointer is over it.
class HomeCard : public QAbstractButton {
    Q_OBJECT

public:
    HomeCard(QString symbol, QString title, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool isHovered() const { return m_hovered; }
    QSize sizeHint() const override { return {240, 132}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    bool m_hovered = false;
};

// What the main area shows when nothing is open: the product's name over the cards "New project",
// which shows the create-project sheet, and "Open demo transcript", which goes to the demo with
// the home screen on the back stack. It has no background of its own. Main thread only.
class HomeView : public QWidget {
    Q_OBJECT

public:
    HomeView(Workspace& workspace, std::function<void()> showCreateProject,
             QWidget* parent = nullptr);

    HomeCard* newProjectCard() const { return m_newProject; }
    HomeCard* demoCard() const { return m_demo; }

private:
    HomeCard* m_newProject;
    HomeCard* m_demo;
};

} // namespace tollin
