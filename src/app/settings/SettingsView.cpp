/*
 * Builds the settings frame, a rail beside a page, and keeps the rail in step with the shell
 * state. Clicks, typing and the two shortcuts mostly write to that state: the search text, the
 * chosen pane, or whether the settings show. Its change signals then bring the field and the row
 * highlights up to date, so a change made elsewhere takes the same path. The rail's groups are
 * thrown away and made anew when the projects change, while the rest is built once. The workspace,
 * shell state and preferences are held by reference and must outlive the view.
 */
#include "SettingsView.h"

#include "MonogramTile.h"
#include "Palette.h"
#include "Preferences.h"
#include "SettingText.h"
#include "SettingsPage.h"
#include "ShellState.h"
#include "Symbols.h"
#include "Typography.h"
#include "Workspace.h"

#include <QAction>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace tollin {

namespace {

// A solid fill behind a part of the frame.
class Fill : public QWidget {
public:
    explicit Fill(QColor (*color)(Appearance)) : m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), m_color(currentAppearance()));
    }

private:
    // A function, not a colour: it is asked again at each paint, so a repaint after an appearance
    // switch gives the new shade with nothing stored to refresh.
    QColor (*m_color)(Appearance);
};

// "← Back" over the row highlight, muted until the pointer is over it.
class BackButton : public QAbstractButton {
public:
    BackButton()
    {
        setText(tr("Back"));
        setToolTip(tr("Back (esc)"));
        setAccessibleName(tr("Back"));
        // A click leaves the keyboard focus where it was, for instance in the search field.
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Left margin, arrow, gap, text, right margin: a text 30 wide gives 8 + 11 + 5 + 30 + 8 =
        // 62. The painting uses the same 8, 11 and 5 and the same font, so they must change
        // together or the text gets cut.
        return {8 + 11 + 5 + QFontMetrics(systemFont(13)).horizontalAdvance(text()) + 8, 26};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        RowBackground::paint(painter, QRectF(rect()), false, m_hovered);
        const QColor color = m_hovered ? Palette::ink() : Palette::muted();
        // The arrow is centred in the height: at 26 high it starts at (26 - 11) / 2 = 7.5, which
        // is why the division is by 2.0 and the point a QPointF.
        painter.drawPixmap(QPointF(8, (height() - 11) / 2.0),
                           Symbols::pixmap(QStringLiteral("arrow.left"), color, QSizeF(11, 11),
                                           devicePixelRatioF()));
        painter.setPen(color);
        painter.setFont(systemFont(13));
        painter.drawText(QRect(8 + 11 + 5, 0, width(), height()), Qt::AlignVCenter, text());
    }
    void enterEvent(QEnterEvent* event) override
    {
        m_hovered = true;
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        m_hovered = false;
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    bool m_hovered = false;
};

} // namespace

RailRow::RailRow(SettingsPane pane, QString title, QWidget* parent)
    : QAbstractButton(parent), m_pane(std::move(pane))
{
    // The button's text holds the whole title. Painting shortens only what it draws, and a
    // project's tile is painted from this text too.
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RailRow::setSelected(bool selected)
{
    // refreshSelection calls this on all rows at each change of the query or pane; leaving early
    // spares the rows that stay as they are a repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void RailRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    RowBackground::paint(painter, QRectF(rect()), m_selected, m_hovered);
    // In a row 28 high the box runs from y 4 to 24, with its centre at (18, 14). A 14-wide symbol
    // drawn 7 up and left of that centre starts at (11, 7).
    const QRectF box(8, (height() - 20) / 2.0, 20, 20);
    if (m_pane.kind == SettingsPane::Kind::project) {
        MonogramTile::paint(painter, box, text());
    } else {
        const QPixmap symbol = Symbols::pixmap(m_pane.symbol(), Palette::muted(), QSizeF(14, 14),
                                               devicePixelRatioF());
        painter.drawPixmap(box.center() - QPointF(7, 7), symbol);
    }
    painter.setPen(Palette::ink());
    painter.setFont(systemFont(13));
    // The title starts at 8 + 20 + 10 = 38 and stops 8 before the right edge: a row 200 wide
    // leaves it 154. It is elided to that same width, measured in the font just set on the
    // painter.
    const QRect textRect(8 + 20 + 10, 0, width() - 8 - 20 - 10 - 8, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

void RailRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RailRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

SettingsSearchField::SettingsSearchField(ShellState& shell, QWidget* parent)
    : QWidget(parent), m_shell(shell), m_edit(new QLineEdit(this))
{
    setFixedHeight(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(7);
    m_magnifier = new QLabel(this);
    row->addWidget(m_magnifier);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(tr("Search settings"));
    m_edit->setFont(systemFont(13));
    // The edit draws no frame of its own; the field paints the border around it and has to hear of
    // the edit's focus changes.
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);

    m_hint = new QLabel(QStringLiteral("Ctrl+F"), this);
    m_hint->setFont(monospacedFont(10));
    m_hint->setFixedHeight(16);
    m_hint->setContentsMargins(4, 0, 4, 0);
    row->addWidget(m_hint);
    auto* clear = new QToolButton(this);
    clear->setAutoRaise(true);
    clear->setFocusPolicy(Qt::NoFocus);
    clear->setAccessibleName(tr("Clear search"));
    clear->setToolTip(tr("Clear search"));
    clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_clear = clear;
    row->addWidget(clear);
    // Needs the magnifier, the clear button and the hint, so it comes after all three are made.
    recolour();

    // textEdited fires for a person's edits but not for setText, so the text that follow() writes
    // into the edit is not sent back to the shell state.
    connect(m_edit, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_shell.setSettingsQuery(text); });
    // Only the shell state is cleared here; the edit empties when settingsQueryChanged reaches
    // follow().
    connect(clear, &QToolButton::clicked, this, [this] { m_shell.setSettingsQuery(QString()); });
    connect(&m_shell, &ShellState::settingsQueryChanged, this, &SettingsSearchField::follow);
    // Takes over a query that is already set and picks the hint or the clear button for the first
    // showing.
    follow();
}

void SettingsSearchField::recolour()
{
    const qreal ratio = devicePixelRatioF();
    m_magnifier->setPixmap(Symbols::pixmap(QStringLiteral("magnifyingglass"), Palette::faint(),
                                           QSizeF(12, 12), ratio));
    m_clear->setIcon(QIcon(Symbols::pixmap(QStringLiteral("xmark.circle.fill"), Palette::faint(),
                                           QSizeF(12, 12), ratio)));
    // Starts from the edit's own palette so that its other roles stay. The transparent base lets
    // the rounded ground painted by the field show behind the text.
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Palette::ink());
    m_edit->setPalette(palette);
    // HexArgb writes the alpha into the style sheet's colour as well; the plain name() would drop
    // it and turn a translucent colour solid.
    m_hint->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %2; "
                                         "border-radius: 4px; }")
                              .arg(Palette::faint().name(QColor::HexArgb),
                                   Palette::line().name(QColor::HexArgb)));
}

void SettingsSearchField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // An appearance switch reaches the field as its own palette change; the edit keeps the
    // colours set on it, so they must be set again or typed text stays in the old ink.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ApplicationPaletteChange)
        recolour();
}

void SettingsSearchField::follow()
{
    // setText puts the cursor at the end and drops the undo history. When the change came from
    // typing, the texts are already equal and the cursor stays in the middle of a word.
    if (m_edit->text() != m_shell.settingsQuery())
        m_edit->setText(m_shell.settingsQuery());
    const bool empty = m_shell.settingsQuery().isEmpty();
    m_hint->setVisible(empty);
    m_clear->setVisible(!empty);
}

bool SettingsSearchField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update(); // the border follows the focus
    // The event is only watched, not taken: the base class lets it go on to the edit, which needs
    // it to show its cursor.
    return QWidget::eventFilter(watched, event);
}

void SettingsSearchField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ground = Palette::paper();
    // Halves whatever alpha the paper colour has, 1.0 becoming 0.5, so the rail's material shows
    // through.
    ground.setAlphaF(ground.alphaF() * 0.5);
    painter.setBrush(ground);
    painter.setPen(QPen(m_edit->hasFocus() ? Palette::inkWash() : Palette::line(), 1));
    // A pen 1 wide is centred on its path. Moved in by half, the outline of a field 28 high runs
    // from 0.5 to 27.5 and its whole stroke lies inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

SettingsView::SettingsView(Workspace& workspace, ShellState& shell, SettingsStore& store,
                           SettingControlHooks hooks, QSettings& preferences, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_shell(shell), m_preferences(preferences)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_rail = new SidebarMaterial(this);
    auto* rail = new QVBoxLayout(m_rail);
    rail->setContentsMargins(0, 0, 0, 0);
    rail->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 3, 8, 3);
    top->addStretch(1);
    m_back = new BackButton;
    top->addWidget(m_back);
    rail->addLayout(top);
    rail->addSpacing(12);
    m_search = new SettingsSearchField(shell, m_rail);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 0, 8, 0);
    searchRow->addWidget(m_search);
    rail->addLayout(searchRow);
    rail->addSpacing(16);
    auto* scroll = new QScrollArea(m_rail);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows take no keyboard focus, so the area holding them is no stop of Tab either: it
    // would take the focus after the search field and show it nowhere.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The rail's material shows through the scrolling part.
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scroll->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    auto* groups = new QWidget;
    // QScrollArea::setWidget turns on background filling for the widget it is given, so this clear
    // palette is what keeps the rail's material visible behind the rows.
    groups->setPalette(clear);
    groups->setAutoFillBackground(false);
    m_groups = new QVBoxLayout(groups);
    m_groups->setContentsMargins(8, 0, 8, 12);
    m_groups->setSpacing(18);
    scroll->setWidget(groups);
    rail->addWidget(scroll, 1);
    row->addWidget(m_rail);

    auto* line = new Fill(&Palette::line);
    line->setFixedWidth(1);
    row->addWidget(line);
    auto* pageGround = new Fill(&Palette::paper);
    auto* pageLayout = new QVBoxLayout(pageGround);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // The hooks are moved into the page and must not be used after this. The page gets its parent
    // from the layout below.
    m_page = new SettingsPage(workspace, shell, store, std::move(hooks));
    pageLayout->addWidget(m_page);
    // The page's ground takes all the width the rail and the line leave; the rail gets its fixed
    // width in showEvent.
    row->addWidget(pageGround, 1);

    connect(m_back, &QAbstractButton::clicked, this, &SettingsView::back);
    m_backAction = new QAction(tr("Back"), this);
    m_backAction->setShortcut(QKeySequence(Qt::Key_Escape));
    m_backAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_backAction, &QAction::triggered, this, &SettingsView::back);
    addAction(m_backAction);
    m_findAction = new QAction(tr("Search settings"), this);
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_findAction, &QAction::triggered, this, [this] {
        m_search->edit()->setFocus(Qt::ShortcutFocusReason);
        m_search->update();
    });
    addAction(m_findAction);
    // A new view is not showing yet, so both actions start disabled until showEvent.
    for (QAction* action : {m_backAction, m_findAction})
        action->setEnabled(false);

    connect(&workspace, &Workspace::projectsChanged, this, &SettingsView::rebuildRail);
    // Both signals sit in one list, which compiles only as long as their signatures are the same.
    for (auto changed : {&ShellState::settingsQueryChanged, &ShellState::settingsPaneChanged})
        connect(&m_shell, changed, this, &SettingsView::refreshSelection);
    // Comes last: it fills m_groups and searches m_rail for rows, so both must exist.
    rebuildRail();
}

void SettingsView::changeEvent(QEvent* event)
{
    // Covers the group headings, which are made by roleLabel with a text role.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        recolourRoleLabels(this);
    QWidget::changeEvent(event);
}

void SettingsView::showEvent(QShowEvent* event)
{
    // The rail is as wide as the sidebar it stands in for.
    m_rail->setFixedWidth(qRound(SidebarWidth::stored(m_preferences)));
    for (QAction* action : {m_backAction, m_findAction})
        action->setEnabled(true);
    QWidget::showEvent(event);
}

void SettingsView::hideEvent(QHideEvent* event)
{
    for (QAction* action : {m_backAction, m_findAction})
        action->setEnabled(false);
    QWidget::hideEvent(event);
}

void SettingsView::back()
{
    // One step at a time: with "font" in the field, the first call clears it and stays in the
    // settings, and the second closes them.
    if (!m_shell.settingsQuery().isEmpty()) {
        m_shell.setSettingsQuery(QString());
        return;
    }
    m_shell.setShowsSettings(false);
    m_shell.setSettingsQuery(QString());
}

void SettingsView::rebuildRail()
{
    // takeAt hands over the item, and deleting an item does not delete its widget, so both go
    // here. A group's box takes its heading and rows along; the stretch at the end has no widget.
    // Deletion is immediate, so railRows finds no old rows afterwards, but this must not run from
    // within a row's own clicked signal.
    while (QLayoutItem* item = m_groups->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
    auto group = [this](const QString& title, const std::vector<RailRow*>& rows) {
        auto* box = new QWidget;
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        QLabel* heading = roleLabel(title, systemFont(11, QFont::DemiBold), TextRole::muted, box);
        // railHeadings finds the headings by this object name, which sets them apart from the
        // rail's other labels.
        heading->setObjectName(QStringLiteral("heading"));
        heading->setContentsMargins(8, 0, 8, 4);
        column->addWidget(heading);
        for (RailRow* row : rows) {
            // Rows arrive without a parent; the box owns them from here on and deletes them with
            // itself.
            row->setParent(box);
            column->addWidget(row);
            // The pane is copied into the handler, which does not reach back into the row. The
            // query is cleared as well, since no row is selected while one is set.
            connect(row, &QAbstractButton::clicked, this, [this, pane = row->pane()] {
                m_shell.setSettingsQuery(QString());
                m_shell.setSettingsPane(pane);
            });
        }
        m_groups->addWidget(box);
    };
    auto fixed = [](const std::vector<SettingsPane>& panes) {
        std::vector<RailRow*> rows;
        for (const SettingsPane& pane : panes)
            rows.push_back(new RailRow(pane, pane.name()));
        return rows;
    };
    group(tr("Personal"), fixed(SettingsPane::personal()));
    group(tr("Agents & experiments"), fixed(SettingsPane::agentsAndExperiments()));
    // With no projects the group is left out, so that no heading stands over nothing.
    if (!m_workspace.projects().empty()) {
        std::vector<RailRow*> rows;
        for (const Project& project : m_workspace.projects())
            rows.push_back(new RailRow(SettingsPane::project(QString::fromStdString(project.id)),
                                       QString::fromStdString(project.name)));
        group(tr("Projects"), rows);
    }
    group(tr("More"), fixed(SettingsPane::more()));
    // Takes up the spare height so that the groups stay together at the top.
    m_groups->addStretch(1);
    // New rows start unselected, so the highlight has to be set again after each rebuild.
    refreshSelection();
}

void SettingsView::refreshSelection()
{
    // While a search runs, spaces too, no row is selected.
    const bool searching = !m_shell.settingsQuery().isEmpty();
    for (RailRow* row : railRows())
        row->setSelected(!searching && row->pane() == m_shell.settingsPane());
}

std::vector<RailRow*> SettingsView::railRows() const
{
    // Gathered from the widgets at each call, with no list to keep in step. The pointers are good
    // only until the next rebuildRail, which deletes the rows.
    std::vector<RailRow*> rows;
    for (RailRow* row : m_rail->findChildren<RailRow*>())
        rows.push_back(row);
    return rows;
}

QStringList SettingsView::railHeadings() const
{
    QStringList headings;
    for (QLabel* label : m_rail->findChildren<QLabel*>(QStringLiteral("heading")))
        headings << label->text();
    return headings;
}

} // namespace tollin
