#pragma once

#include "ApplicationPalette.h"
#include "AssetCatalogue.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace tollin {

// The application's colours by role. Each is looked up in the catalogue once per appearance and
// then shared, so views never look a colour up by name themselves.
struct Palette {
    static QColor ink(Appearance appearance = currentAppearance());
    static QColor muted(Appearance appearance = currentAppearance());
    static QColor faint(Appearance appearance = currentAppearance());
    static QColor line(Appearance appearance = currentAppearance());
    static QColor paper(Appearance appearance = currentAppearance());
    static QColor surface(Appearance appearance = currentAppearance());
    static QColor live(Appearance appearance = currentAppearance());
    static QColor failed(Appearance appearance = currentAppearance());
    static QColor thisRun(Appearance appearance = currentAppearance());
    static QColor otherRun(Appearance appearance = currentAppearance());
    static QColor inkWash(Appearance appearance = currentAppearance());

    // The widget palette of the application in one appearance, built from the roles above.
    static QPalette widgetPalette(Appearance appearance);
};

// The ink opacity behind a row: selection wins over hover, and nothing shows otherwise.
double rowBackgroundOpacity(bool selected, bool hovered);

// The rounded highlight behind a selected or hovered row, filling the widget.
class RowBackground : public QWidget {
    Q_OBJECT

public:
    explicit RowBackground(QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setHovered(bool hovered);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }

    // Draws the highlight into rect; rows that paint themselves call this directly.
    static void paint(QPainter& painter, const QRectF& rect, bool selected, bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
    bool m_hovered = false;
};

// The background of the sidebar and of the settings rail. Linux has no material that shows the
// desktop through the window, so it is always the solid surface.
class SidebarMaterial : public QWidget {
    Q_OBJECT

public:
    explicit SidebarMaterial(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tollin
