/*
 * Shows the two tree layouts as selectable cards and ties them to the tree setting. A click
 * reaches TreeChoice::pick, which writes the setting and calls refresh; refresh, also run on
 * settingsChanged, marks the card that matches the store. The click itself therefore selects
 * nothing. Each card paints its picture through the static TreePicture::paint, with no child
 * widget for it.
 */
#include "TreeChoice.h"

#include "AccessibleFactory.h"
#include "Palette.h"
#include "Setting.h"
#include "SettingsStore.h"
#include "Typography.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tollin {

namespace {

using Tree = TollinSettings::Tree;

// Scales the alpha the colour already has instead of replacing it, so a translucent palette colour
// stays in proportion.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

// The card's picture box: the picture with 3 of padding, the ring's own frame.
constexpr int padding = 3;
// The space between the picture box and the name below it.
constexpr int gap = 8;

} // namespace

// Each parent stands before its children, so following parent indexes ends at the root. The
// indented column is the node's depth: node 6 goes up through 5 and 2 to 0, three steps. The chain
// 0, 2, 5 must keep graph column 0, because paint joins it with plain straight lines.
const std::array<TreePicture::Node, 7> TreePicture::nodes{{
    {0, 0, 48, -1},
    {1, 1, 36, 0},
    {0, 1, 54, 0},
    {1, 2, 30, 2},
    {1, 2, 40, 2},
    {0, 2, 44, 2},
    {1, 3, 34, 5},
}};

TreePicture::TreePicture(Tree tree, QWidget* parent) : QWidget(parent), m_tree(tree)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

bool TreePicture::onMainLine(int node)
{
    // Climbs from the marked node: 5, 2, 0, then -1 ends the loop. Node 6 is a child of the marked
    // node and so is not on the line.
    for (int at = markedNode; at >= 0; at = nodes[at].parent)
        if (at == node)
            return true;
    return false;
}

void TreePicture::paint(QPainter& painter, const QSizeF& size, Tree tree)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Seven rows of 10 make 70, centred in the height: a picture 88 high leaves 9 above.
    const double top = (size.height() - 70) / 2;
    // The vertical middle of a row: with top at 9, row 5 lies at 64.
    auto y = [top](int row) { return top + 10.0 * row + 5; };
    auto column = [tree](int node) {
        return tree == Tree::graph ? nodes[node].graphColumn : nodes[node].indentedColumn;
    };
    // The left edge of a node's dot. The dot is 4 wide, so links run at x + 2.
    auto x = [&column](int node) { return 9.0 * column(node) + 14; };

    // The band behind the marked node's row.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(Palette::ink(), 0.09));
    // The 50 is five rows of 10 and has to change along with markedNode.
    painter.drawRoundedRect(QRectF(6, top + 50, size.width() - 12, 10), 2, 2);

    if (tree == Tree::graph) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Palette::faint(), 1));
        // The side links come first, so the ink line drawn afterwards covers them where both run
        // down the first column.
        for (int i = 0; i < int(nodes.size()); ++i) {
            const int p = nodes[i].parent;
            if (p < 0 || onMainLine(i))
                continue;
            // Dots have a radius of 2, so starting 3 below the parent's middle leaves a gap of 1.
            QPainterPath path(QPointF(x(p) + 2, y(p) + 3));
            if (column(i) == column(p)) {
                path.lineTo(x(i) + 2, y(i) - 3);
            } else {
                // Down the parent's column, round a corner of 3, then across to 1 short of the
                // dot. For node 6 in a picture 88 high: from (16, 67) to (16, 71), curving to (19,
                // 74) and on to (22, 74), with the dot starting at 23.
                path.lineTo(x(p) + 2, y(i) - 3);
                path.quadTo(QPointF(x(p) + 2, y(i)), QPointF(x(p) + 5, y(i)));
                path.lineTo(x(i) - 1, y(i));
            }
            painter.drawPath(path);
        }
        painter.setPen(QPen(Palette::ink(), 1));
        for (int n = 0; n < int(nodes.size()); ++n) {
            const int p = nodes[n].parent;
            if (p >= 0 && onMainLine(n))
                painter.drawLine(QPointF(x(p) + 2, y(p) + 3), QPointF(x(n) + 2, y(n) - 3));
        }
    }

    painter.setPen(Qt::NoPen);
    for (int i = 0; i < int(nodes.size()); ++i) {
        painter.setBrush(Palette::faint());
        painter.drawEllipse(QRectF(x(i), y(i) - 2, 4, 4));
        painter.setBrush(withOpacity(Palette::ink(), i == markedNode ? 0.5 : 0.18));
        // The bar starts 9 from the dot's left edge, which leaves 5 clear after the dot.
        painter.drawRoundedRect(QRectF(x(i) + 9, y(i) - 1.5, nodes[i].barLength, 3), 1.5, 1.5);
    }
    painter.restore();
}

void TreePicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, size(), m_tree);
}

TreeCard::TreeCard(Tree tree, QWidget* parent) : QAbstractButton(parent), m_tree(tree)
{
    // Reached with Tab and picked with Space like the switches and menus; no focus ring is drawn.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Before the name, whose notice would make the plain button's interface first.
    installAccessible<TreeCard, SelectableButtonAccessible<TreeCard>>();
    setAccessibleName(name(tree));
    // sizeHint measures this text and paintEvent draws it.
    setText(name(tree));
}

QString TreeCard::name(Tree tree)
{
    return tree == Tree::graph ? QStringLiteral("Graph") : QStringLiteral("Indented");
}

QFont TreeCard::nameFont() const
{
    return systemFont(12, m_selected ? QFont::DemiBold : QFont::Normal);
}

QSize TreeCard::sizeHint() const
{
    // Measured in the heavier font even when the card is not selected, so selecting it does not
    // change its size and shift the row.
    const QFontMetrics metrics(systemFont(12, QFont::DemiBold));
    const int width = std::max(pictureWidth + 2 * padding, metrics.horizontalAdvance(text()));
    return {width, pictureHeight + 2 * padding + gap + metrics.height()};
}

void TreeCard::setSelected(bool selected)
{
    // refresh calls this on both cards at every settings change; without the early return
    // assistive tools would be told of selections that did not change.
    if (m_selected == selected)
        return;
    m_selected = selected;
    // Heard with the selected trait: the card of the layout in force.
    noticeSelectionChange(this);
    update();
}

void TreeCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // While the file does not read the row disables the cards: they fade as a whole, like the
    // other controls, and the pointer no longer marks one as clickable.
    const bool enabled = isEnabled();
    painter.setOpacity(enabled ? 1.0 : 0.4);
    // The box is 142 × 94, centred across the card, and the picture sits 3 inside it on each side.
    const QRectF box((width() - pictureWidth - 2 * padding) / 2.0, 0, pictureWidth + 2 * padding,
                     pictureHeight + 2 * padding);
    const QRectF picture = box.adjusted(padding, padding, -padding, -padding);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::paper());
    painter.drawRoundedRect(picture, 6, 6);
    painter.save();
    // The picture draws from its own origin. The opacity set above still applies, so the picture
    // fades with the rest of the card.
    painter.translate(picture.topLeft());
    TreePicture::paint(painter, picture.size(), m_tree);
    painter.restore();
    // The hairline inside the picture's edge; only the other card answers the pointer.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        QPen(m_hovered && !m_selected && enabled ? Palette::faint() : Palette::line(), 1));
    // Half a unit inwards keeps the whole width of the line inside the picture, and the radius
    // shrinks from 6 to 5.5 to stay parallel with its corner.
    painter.drawRoundedRect(picture.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    if (m_selected) {
        painter.setPen(QPen(Palette::ink(), 2));
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    }

    painter.setFont(nameFont());
    painter.setPen(m_selected ? Palette::ink() : Palette::muted());
    painter.drawText(QRectF(0, box.bottom() + gap, width(), height() - box.bottom() - gap),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
}

void TreeCard::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TreeCard::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

TreeChoice::TreeChoice(SettingsStore& store, RefusalTeller tell, QWidget* parent)
    : QWidget(parent), m_store(store), m_tell(std::move(tell))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    for (Tree tree : {Tree::graph, Tree::indented}) {
        auto* card = new TreeCard(tree, this);
        // The enum's value is the index, here and in card(), so the two layouts must have the
        // values 0 and 1.
        m_cards[size_t(tree)] = card;
        layout->addWidget(card, 0, Qt::AlignVCenter);
        // The card in force takes a click too: the same value is written again.
        connect(card, &QAbstractButton::clicked, this, [this, tree] { pick(tree); });
    }
    connect(&store, &SettingsStore::settingsChanged, this, &TreeChoice::refresh);
    // The signal tells only of later changes; this call marks the first selection.
    refresh();
}

TreeCard* TreeChoice::card(Tree tree) const
{
    return m_cards[size_t(tree)];
}

void TreeChoice::refresh()
{
    for (TreeCard* card : m_cards)
        card->setSelected(card->tree() == m_store.settings().tree);
}

void TreeChoice::pick(Tree tree)
{
    writeSetting(m_store, TollinSettings::Key::tree, std::string(rawValue(tree)), m_tell);
    // After a refused write this leaves the ring on the layout the store still holds.
    refresh();
}

} // namespace tollin
