#pragma once

#include <QWidget>

class QHBoxLayout;

namespace tollin {

class IconButton;

// The top row of the library's pages: 32 high, 16 from either side, items 8 apart. While the
// window's sidebar is hidden it begins with the room the sidebar leaves and the button that shows
// the sidebar again; the page adds its own items after them.
class PageBar : public QWidget {
    Q_OBJECT

public:
    explicit PageBar(QWidget* parent = nullptr);

    QHBoxLayout* row() const { return m_row; }
    IconButton* sidebarButton() const { return m_sidebarButton; }
    void setSidebarVisible(bool visible);

signals:
    void showSidebarRequested();

private:
    QHBoxLayout* m_row;
    QWidget* m_sidebarSpace;
    IconButton* m_sidebarButton;
};

} // namespace tollin
