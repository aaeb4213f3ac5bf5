/*
 * Builds the home screen: a large title above two clickable cards, centred in the area it is
 * given. Each card paints itself from its symbol, its title and a hover flag that the enter and
 * leave handlers keep up to date. A click on the first card runs the callback passed in, and one
 * on the second navigates the workspace to the demo.
 */
#include "HomeView.h"

#include "ButtonStyles.h"
#include "IconButton.h"
#include "Palette.h"
#include "Typography.h"
#include "Workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tollin {

namespace {

constexpr int kCardPadding = 18;
constexpr double kCardRadius = 12;

} // namespace

HomeCard::HomeCard(QString symbol, QString title, QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol))
{
    setText(title);
    setAccessibleName(title);
    // The same numbers stand in sizeHint(), so change both together.
    setFixedSize(240, 132);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::ArrowCursor);
    PressStyle::apply(this);
}

void HomeCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline lies inside the edge: a one-point stroke along a rectangle inset by half.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath card;
    // The stroke's middle runs half a point inside the edge, so its radius is 11.5 and the outer
    // side of the line keeps the full 12.
    card.addRoundedRect(outline, kCardRadius - 0.5, kCardRadius - 0.5);
    painter.fillPath(card, Palette::surface());
    painter.setPen(QPen(m_hovered ? Palette::inkWash() : Palette::line(), 1));
    painter.drawPath(card);

    // Leaves 204 × 96 inside the 240 × 132 card, with the symbol at the top and the title at the
    // bottom of the same area.
    const QRectF content =
        QRectF(rect()).adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    // The symbol at 16 points fills a line of the system font at that size.
    const QFontMetricsF symbolLine(systemFont(16));
    drawSymbol(painter, m_symbol, Palette::ink(),
               QRectF(content.topLeft(), QSizeF(symbolLine.height(), symbolLine.height())), 16);
    const QFont titleFont = systemFont(13, QFont::Medium);
    painter.setFont(titleFont);
    painter.setPen(Palette::ink());
    // The title stays on one line and is neither wrapped nor shortened, so a translation has to
    // fit 204 points.
    painter.drawText(content, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, text());
}

void HomeCard::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void HomeCard::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

HomeView::HomeView(Workspace& workspace, std::function<void()> showCreateProject, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Home"));
    auto* title = new QLabel(tr("Vandrel Tollin"), this);
    QFont titleFont = systemFont(44, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    title->setFont(titleFont);

    m_newProject = new HomeCard(QStringLiteral("folder.badge.plus"), tr("New project"), this);
    m_demo = new HomeCard(QStringLiteral("text.alignleft"), tr("Open demo transcript"), this);
    // The callback moves into the connection and lives as long as it does; an empty one makes the
    // click do nothing.
    connect(m_newProject, &HomeCard::clicked, this, [show = std::move(showCreateProject)] {
        if (show)
            show();
    });
    // The workspace is captured by reference and must outlive this view.
    connect(m_demo, &HomeCard::clicked, this,
            [&workspace] { workspace.navigate(Workspace::Screen::demo()); });

    auto* cards = new QHBoxLayout();
    cards->setSpacing(14);
    cards->addWidget(m_newProject);
    cards->addWidget(m_demo);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // This stretch and the equal one at the end share the spare height, which centres the content
    // vertically.
    column->addStretch(1);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(40);
    column->addLayout(cards);
    // Works only once the row is in the column. It keeps the row at its own width, 240 + 14 + 240
    // = 494, instead of spanning the view.
    column->setAlignment(cards, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace tollin
