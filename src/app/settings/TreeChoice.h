#pragma once

#include "Setting.h"
#include "TollinSettings.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>

namespace tollin {

class SettingsStore;

// A small fixed drawing of one sample tree, laid out as the experiment tree lays it out: in the
// graph layout the line that went furthest keeps the first column and links show the forks; in
// the indented layout every generation steps right and no links are drawn.
class TreePicture : public QWidget {
    Q_OBJECT

public:
    // One node of the sample tree; its row in the drawing is its index.
    struct Node {
        int graphColumn;
        int indentedColumn;
        double barLength;
        int parent; // -1 for the root
    };
    static const std::array<Node, 7> nodes;
    static constexpr int markedNode = 5;

    explicit TreePicture(TollinSettings::Tree tree, QWidget* parent = nullptr);

    // Draws the picture of a layout into a rectangle of the given size.
    static void paint(QPainter& painter, const QSizeF& size, TollinSettings::Tree tree);
    // Whether a node is the marked node or one of its ancestors.
    static bool onMainLine(int node);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TollinSettings::Tree m_tree;
};

// One of the two cards: the layout's picture on paper in a hairline frame, its name under it, and
// a ring around the picture when it is the layout in force.
class TreeCard : public QAbstractButton {
    Q_OBJECT

public:
    TreeCard(TollinSettings::Tree tree, QWidget* parent = nullptr);

    TollinSettings::Tree tree() const { return m_tree; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }
    static QString name(TollinSettings::Tree tree);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int pictureWidth = 136;
    static constexpr int pictureHeight = 88;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont nameFont() const;

    TollinSettings::Tree m_tree;
    bool m_selected = false;
    bool m_hovered = false;
};

// The control of "Experiment tree": the graph card, then the indented card, 16 apart. The ring
// follows the store, so it moves once the file was written and read back, or edited by hand.
class TreeChoice : public QWidget {
    Q_OBJECT

public:
    // tell: hears why a change was not taken.
    explicit TreeChoice(SettingsStore& store, RefusalTeller tell = {}, QWidget* parent = nullptr);

    TreeCard* card(TollinSettings::Tree tree) const;

private:
    void refresh();
    void pick(TollinSettings::Tree tree);

    SettingsStore& m_store;
    RefusalTeller m_tell;
    std::array<TreeCard*, 2> m_cards{};
};

} // namespace tollin
