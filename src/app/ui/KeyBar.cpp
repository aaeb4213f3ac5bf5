/*
 * Lays out a centred row of key hints and paints the caps and the line above them. KeyBar keeps
 * the hints and builds one KeyBarHint for each, which in turn holds a KeyCap and a plain text
 * label. New hints replace all the widgets of the row, after which the labels are coloured again.
 * The caps and the line take their colours while painting, whereas the labels need a new palette
 * when the appearance changes.
 */
#include "KeyBar.h"

#include "AccessibleFactory.h"
#include "Palette.h"
#include "Typography.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tollin {

namespace {

// The least width and height of a cap, so that a single narrow letter still gets a square tile if
// the font is no taller.
constexpr int capMinimum = 18;
constexpr int capPadding = 5;

} // namespace

KeyBarHint::KeyBarHint(const KeyBar::Hint& hint, QWidget* parent) : QWidget(parent)
{
    // Before the name, whose notice would make a plain widget's interface first.
    installAccessible<KeyBarHint, CombinedAccessible>();
    setAccessibleName(hint.keys + " " + hint.label);
    auto* pair = new QHBoxLayout(this);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(6);
    pair->addWidget(new KeyCap(hint.keys), 0, Qt::AlignVCenter);
    auto* label = new QLabel(hint.label);
    label->setTextFormat(Qt::PlainText);
    label->setFont(systemFont(12));
    pair->addWidget(label, 0, Qt::AlignVCenter);
}

KeyCap::KeyCap(const QString& keys, QWidget* parent)
    : QWidget(parent)
    , m_keys(keys)
{
    setFont(monospacedFont(11));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Text 30 wide gives a cap 40 wide with its padding; text 6 wide gives 16, which is raised to 18.
QSize KeyCap::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(m_keys) + 2 * capPadding;
    return {std::max(width, capMinimum), std::max(metrics.height(), capMinimum)};
}

void KeyCap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline lies inside the tile's edge.
    const QRectF tile = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Palette::line(), 1));
    painter.setBrush(Palette::surface());
    painter.drawRoundedRect(tile, 4, 4);
    painter.setPen(Palette::ink());
    painter.drawText(rect(), Qt::AlignCenter, m_keys);
}

KeyBar::KeyBar(std::vector<Hint> hints, QWidget* parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
{
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(20);
    setHints(std::move(hints));
}

void KeyBar::setHints(std::vector<Hint> hints)
{
    m_hints = std::move(hints);
    // Taking an item out of a layout deletes neither the item nor its widget, so both are deleted
    // here. The stretches have no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Equal stretches at both ends share the spare width and so keep the hints in the middle.
    m_row->addStretch(1);
    for (const Hint& hint : m_hints)
        m_row->addWidget(new KeyBarHint(hint), 0, Qt::AlignVCenter);
    m_row->addStretch(1);
    // Must follow the adding: the layout makes each hint a child of the bar, and the search for
    // labels goes through the bar's children.
    colourLabels();
}

void KeyBar::colourLabels()
{
    for (QLabel* label : findChildren<QLabel*>()) {
        QPalette colors = label->palette();
        colors.setColor(QPalette::WindowText, Palette::muted());
        label->setPalette(colors);
    }
}

void KeyBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The labels carry their own colour, so a new appearance has to reach them here.
    if (event->type() == QEvent::PaletteChange)
        colourLabels();
}

void KeyBar::paintEvent(QPaintEvent*)
{
    // No background of its own: only the hairline along the top edge.
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), Palette::line());
}

} // namespace tollin
