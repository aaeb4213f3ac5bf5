/*
 * Lays out the bar's leading items and switches them as one: the spacer and the button have the
 * same visibility, the opposite of the sidebar's.
 */
#include "PageBar.h"

#include "IconButton.h"

#include <QHBoxLayout>

namespace tollin {

PageBar::PageBar(QWidget* parent)
    : QWidget(parent), m_row(new QHBoxLayout(this)), m_sidebarSpace(new QWidget(this)),
      m_sidebarButton(new IconButton(QStringLiteral("sidebar.left"),
                                     tr("Show sidebar (Ctrl+\\)"), 28, 13, this))
{
    setFixedHeight(32);
    m_row->setContentsMargins(16, 0, 16, 0);
    m_row->setSpacing(8);
    // 70 of room, the row's spacing included.
    m_sidebarSpace->setFixedWidth(70 - 8);
    connect(m_sidebarButton, &IconButton::clicked, this, &PageBar::showSidebarRequested);
    m_row->addWidget(m_sidebarSpace);
    m_row->addWidget(m_sidebarButton);
    setSidebarVisible(true);
}

// The box layout skips hidden items and their spacing, so while the sidebar shows, the page's own
// items start right at the 16 margin.
void PageBar::setSidebarVisible(bool visible)
{
    m_sidebarSpace->setVisible(!visible);
    m_sidebarButton->setVisible(!visible);
}

} // namespace tollin
