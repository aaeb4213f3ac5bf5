#include "SidebarRows.h"

#include "MonogramTile.h"
#include "Motion.h"
#include "Palette.h"
#include "Symbols.h"
#include "Typography.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace tollin {

namespace {

void drawSymbol(QPainter& painter, const QString& symbol, const QColor& colour, const QRectF& in,
                double pointSize, double turn = 0)
{
    const QSizeF size(pointSize + 2, pointSize + 2);
    const QPixmap pixmap = Symbols::pixmap(symbol, colour, size, painter.device()->devicePixelRatioF());
    painter.save();
    painter.translate(in.center());
    painter.rotate(turn);
    painter.drawPixmap(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), pixmap,
                       QRectF(pixmap.rect()));
    painter.restore();
}

QString elided(const QString& text, const QFont& font, int width)
{
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(0, width));
}

bool clickedInside(QWidget* widget, QMouseEvent* event)
{
    return event->button() == Qt::LeftButton && widget->rect().contains(event->position().toPoint());
}

} // namespace

IconButton::IconButton(QString symbol, QString help, int side, double pointSize, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_side(side), m_pointSize(pointSize)
{
    setFixedSize(side, side);
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::ArrowCursor);
}

void IconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hoverTint)
        RowBackground::paint(painter, rect(), false, m_hovered && isEnabled());
    QColor colour = isEnabled() ? Palette::muted() : Palette::faint();
    if (!isEnabled())
        colour.setAlphaF(colour.alphaF() * 0.6);
    drawSymbol(painter, m_symbol, colour, rect(), m_pointSize);
}

void IconButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void IconButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void IconButton::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void IconButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (isEnabled() && clickedInside(this, event))
        emit clicked();
}

void IconButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void HoverRow::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    hoverChanged();
    update();
}

void HoverRow::enterEvent(QEnterEvent*)
{
    setHovered(true);
}

void HoverRow::leaveEvent(QEvent*)
{
    setHovered(false);
}

// The conversation row.

ConversationRow::ConversationRow(QString title, StatusDot::State state, bool selected,
                                 std::function<void()> archive, std::function<void()> action,
                                 QWidget* parent)
    : HoverRow(parent), m_title(std::move(title)), m_selected(selected),
      m_archive(std::move(archive)), m_action(std::move(action))
{
    setFixedHeight(28);
    setAccessibleName(m_title);
    m_dot = new StatusDot(state, this);
    // The pulse stands still while the person asks for less motion and in the screenshot mode.
    auto followMotion = [dot = m_dot] {
        dot->setReduceMotion(Motion::shared().reduced());
        dot->setFrozen(Motion::shared().frozen());
    };
    followMotion();
    connect(&Motion::shared(), &Motion::changed, m_dot, followMotion);
    m_archiveButton = new IconButton(QStringLiteral("archivebox"), tr("Archive"), 22, 12, this);
    m_archiveButton->setHoverTint(false);
    m_archiveButton->setAccessibleName(tr("Archive %1").arg(m_title));
    m_archiveButton->hide();
    connect(m_archiveButton, &IconButton::clicked, this, [this] {
        if (m_archive)
            m_archive();
    });
    place();
}

void ConversationRow::setState(StatusDot::State state)
{
    m_dot->setState(state);
}

void ConversationRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void ConversationRow::setArchive(std::function<void()> archive)
{
    m_archive = std::move(archive);
    place();
    update();
}

int ConversationRow::trailingPadding() const
{
    return isHovered() && m_archive ? 30 : 8;
}

QRect ConversationRow::titleRect() const
{
    const int left = 19 + StatusDot::diameter + 8;
    return QRect(left, 0, width() - left - trailingPadding(), height());
}

QString ConversationRow::shownTitle() const
{
    return elided(m_title, systemFont(13), titleRect().width());
}

void ConversationRow::place()
{
    m_dot->setGeometry(19, (height() - StatusDot::diameter) / 2, StatusDot::diameter,
                       StatusDot::diameter);
    m_archiveButton->move(width() - 22 - 4, (height() - 22) / 2);
    m_archiveButton->setVisible(isHovered() && m_archive);
}

void ConversationRow::hoverChanged()
{
    place();
}

void ConversationRow::resizeEvent(QResizeEvent*)
{
    place();
}

void ConversationRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    RowBackground::paint(painter, rect(), m_selected, isHovered());
    painter.setFont(systemFont(13));
    painter.setPen(m_selected ? Palette::ink() : Palette::muted());
    painter.drawText(titleRect(), Qt::AlignVCenter | Qt::AlignLeft, shownTitle());
}

void ConversationRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (clickedInside(this, event) && m_action)
        m_action();
}

void ConversationRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* archive = menu.addAction(tr("Archive"));
    archive->setEnabled(static_cast<bool>(m_archive));
    if (menu.exec(event->globalPos()) == archive && m_archive)
        m_archive();
}

// The project row.

ProjectRow::ProjectRow(Project project, std::int64_t running, std::vector<Conversation> archived,
                       ProjectRowActions actions, QWidget* parent)
    : HoverRow(parent), m_project(std::move(project)), m_running(running),
      m_archived(std::move(archived)), m_actions(std::move(actions)),
      m_turn(m_project.collapsed ? 0 : 90)
{
    setFixedHeight(28);
    const QString name = QString::fromStdString(m_project.name);
    setAccessibleName(name);
    setAccessibleDescription(m_project.collapsed ? tr("Shows its conversations")
                                                 : tr("Hides its conversations"));
    QStringList folders;
    for (const std::string& folder : m_project.folders)
        folders << QString::fromStdString(folder);
    setToolTip(folders.join('\n'));
    m_tile = new MonogramTile(name, this);
    m_plus = new IconButton(QStringLiteral("plus"), tr("New conversation in %1").arg(name), 22,
                            12, this);
    m_plus->setHoverTint(false);
    connect(m_plus, &IconButton::clicked, this, [this] {
        if (m_actions.newConversation)
            m_actions.newConversation();
    });
    place();
}

void ProjectRow::setRunning(std::int64_t running)
{
    if (m_running == running)
        return;
    m_running = running;
    update();
}

QString ProjectRow::runningText() const
{
    return m_running >= 1 ? QString::number(m_running) : QString();
}

QString ProjectRow::accessibleValueText() const
{
    return m_project.collapsed ? tr("Collapsed") : tr("Expanded");
}

void ProjectRow::place()
{
    m_tile->setGeometry(6, (height() - 20) / 2, 20, 20);
    m_tile->setVisible(!isHovered());
    m_plus->move(width() - 4 - 22, (height() - 22) / 2);
    // The button keeps its place while hidden, so the name is cut at the same width.
    m_plus->setVisible(isHovered());
}

void ProjectRow::hoverChanged()
{
    place();
}

void ProjectRow::resizeEvent(QResizeEvent*)
{
    place();
}

void ProjectRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    RowBackground::paint(painter, rect(), false, isHovered());
    if (isHovered())
        drawSymbol(painter, QStringLiteral("chevron.right"), Palette::muted(),
                   QRectF(6, (height() - 20) / 2.0, 20, 20), 10, m_turn);
    // Name, then the count, then at least 4 before the plus button's place.
    const int left = 6 + 20 + 8;
    const int right = width() - 4 - 22 - 8 - 4;
    const QFont countFont = systemFont(11, QFont::Medium);
    const QString count = runningText();
    const int countWidth = count.isEmpty() ? 0 : QFontMetrics(countFont).horizontalAdvance(count) + 8;
    const QFont nameFont = systemFont(13, QFont::Medium);
    const QString name =
        elided(QString::fromStdString(m_project.name), nameFont, right - left - countWidth);
    painter.setFont(nameFont);
    painter.setPen(Palette::ink());
    const int nameWidth = QFontMetrics(nameFont).horizontalAdvance(name);
    painter.drawText(QRect(left, 0, nameWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     name);
    if (!count.isEmpty()) {
        painter.setFont(countFont);
        painter.setPen(Palette::muted());
        painter.drawText(QRect(left + nameWidth + 8, 0, countWidth, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, count);
    }
}

void ProjectRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (clickedInside(this, event) && m_actions.toggleCollapsed)
        m_actions.toggleCollapsed();
}

QMenu* ProjectRow::makeContextMenu()
{
    auto* menu = new QMenu(this);
    auto call = [](const std::function<void()>& action) {
        return [action] {
            if (action)
                action();
        };
    };
    menu->addAction(tr("New Conversation"), this, call(m_actions.newConversation));
    menu->addAction(m_project.collapsed ? tr("Expand") : tr("Collapse"), this,
                    call(m_actions.toggleCollapsed));
    if (!m_archived.empty()) {
        QMenu* archived = menu->addMenu(tr("Archived Conversations"));
        for (const Conversation& conversation : m_archived) {
            archived->addAction(QString::fromStdString(conversation.title), this,
                                [this, conversation] {
                                    if (m_actions.restore)
                                        m_actions.restore(conversation);
                                });
        }
    }
    menu->addSeparator();
    menu->addAction(tr("Rename…"), this, call(m_actions.rename));
    menu->addAction(tr("Remove from Tollin…"), this, call(m_actions.remove));
    return menu;
}

void ProjectRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The import prompt.

ImportPastPrompt::ImportPastPrompt(std::int64_t count, QString harness,
                                   std::function<void()> importPast,
                                   std::function<void()> dismiss, QWidget* parent)
    : HoverRow(parent), m_count(count), m_label(labelText(count)),
      m_importPast(std::move(importPast)), m_dismiss(std::move(dismiss))
{
    setFixedHeight(28);
    setToolTip(tooltipText(count, harness));
    setAccessibleName(m_label);
    m_close = new IconButton(QStringLiteral("xmark"), tr("Don't import"), 22, 10, this);
    m_close->setHoverTint(false);
    m_close->hide();
    connect(m_close, &IconButton::clicked, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });
}

QString ImportPastPrompt::labelText(std::int64_t count)
{
    return count == 1 ? tr("Import %1 conversation").arg(count)
                      : tr("Import %1 conversations").arg(count);
}

QString ImportPastPrompt::tooltipText(std::int64_t count, const QString& harness)
{
    return count == 1 ? tr("Import the %1 conversation %2 had in this folder").arg(count).arg(harness)
                      : tr("Import the %1 conversations %2 had in this folder")
                            .arg(count)
                            .arg(harness);
}

QRect ImportPastPrompt::labelRect() const
{
    const int left = 19 + 7 + 8;
    return QRect(left, 0, width() - left - 4 - 22 - 8, height());
}

QString ImportPastPrompt::shownLabel() const
{
    return elided(m_label, systemFont(13), labelRect().width());
}

void ImportPastPrompt::resizeEvent(QResizeEvent*)
{
    m_close->move(width() - 4 - 22, (height() - 22) / 2);
}

void ImportPastPrompt::hoverChanged()
{
    m_close->setVisible(isHovered());
}

void ImportPastPrompt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    RowBackground::paint(painter, rect(), false, isHovered());
    const QColor colour = isHovered() ? Palette::ink() : Palette::muted();
    drawSymbol(painter, QStringLiteral("arrow.down"), colour, QRectF(19, 0, 7, height()), 9);
    painter.setFont(systemFont(13));
    painter.setPen(colour);
    painter.drawText(labelRect(), Qt::AlignVCenter | Qt::AlignLeft, shownLabel());
}

void ImportPastPrompt::mouseReleaseEvent(QMouseEvent* event)
{
    if (clickedInside(this, event) && m_importPast)
        m_importPast();
}

} // namespace tollin
