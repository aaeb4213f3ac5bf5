#include "Sidebar.h"

#include "Log.h"
#include "Palette.h"
#include "SessionModel.h"
#include "ShellState.h"
#include "Symbols.h"
#include "Typography.h"
#include "Workspace.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tollin {

namespace {

constexpr Logger kLog("sidebar");

// Runs one operation of the workspace; a failure leaves the rows as the workspace holds them.
template <typename Operation> void attempt(const char* what, Operation&& operation)
{
    try {
        operation();
    } catch (const std::exception& error) {
        logListFailure(what, error);
    }
}

// A line of text or a hairline drawn in a colour of the palette, looked up at every paint so it
// follows light and dark.
class PaletteText : public QWidget {
public:
    PaletteText(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text))
    {
        setFixedHeight(m_text.isEmpty() ? 1 : 14 + 6);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_text.isEmpty()) {
            painter.fillRect(rect(), Palette::line());
            return;
        }
        painter.setFont(systemFont(11, QFont::DemiBold));
        painter.setPen(Palette::muted());
        painter.drawText(rect().adjusted(8, 0, -8, -6), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QString m_text;
};

} // namespace

StatusDot::State dotState(const SessionModel* session)
{
    if (!session)
        return StatusDot::State::none;
    switch (session->state().is()) {
    case SessionModel::State::Case::waitingForPermission:
    case SessionModel::State::Case::starting:
    case SessionModel::State::Case::running:
        return StatusDot::State::live;
    case SessionModel::State::Case::failed:
        return StatusDot::State::failed;
    default:
        return StatusDot::State::none;
    }
}

void logListFailure(const char* what, const std::exception& error)
{
    kLog.error("could not {}: {}", what, error.what());
}

// The project list.

ProjectList::ProjectList(Workspace& workspace, QWidget* parent)
    : QWidget(parent), m_workspace(workspace)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    for (auto changed : {&Workspace::projectsChanged, &Workspace::conversationsChanged,
                         &Workspace::importableChanged, &Workspace::sessionsChanged})
        connect(&m_workspace, changed, this, &ProjectList::scheduleBuild);
    connect(&m_workspace, &Workspace::screenChanged, this, [this] {
        const std::string* shown = m_workspace.screen().conversationId();
        for (auto& [id, row] : m_conversationRows)
            row->setSelected(shown && *shown == id);
    });
    build();
}

void ProjectList::scheduleBuild()
{
    // One operation of the workspace often changes several of its values in a row.
    if (m_buildScheduled)
        return;
    m_buildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_buildScheduled = false;
        build();
    });
}

const std::vector<ConversationRow*>& ProjectList::conversationRows() const
{
    return m_conversationList;
}

std::vector<ImportPastPrompt*> ProjectList::importPrompts() const
{
    const auto found = findChildren<ImportPastPrompt*>();
    return {found.begin(), found.end()};
}

ConversationRow* ProjectList::conversationRow(const std::string& conversationID) const
{
    const auto found = m_conversationRows.find(conversationID);
    return found == m_conversationRows.end() ? nullptr : found->second;
}

void ProjectList::build()
{
    ++m_builds;
    m_buildScheduled = false;
    setUpdatesEnabled(false);
    // The rows live in one host made afresh: deleting a widget with thousands of children is
    // linear, deleting the children one by one is not.
    delete m_rows;
    m_rows = new QWidget(this);
    auto* layout = new QVBoxLayout(m_rows);
    layout->setContentsMargins(8, 12, 8, 12);
    layout->setSpacing(2);
    m_projectRows.clear();
    m_conversationRows.clear();
    m_conversationList.clear();

    layout->addWidget(new PaletteText(tr("Projects"), m_rows));

    const std::string* shown = m_workspace.screen().conversationId();
    for (const Project& project : m_workspace.projects()) {
        const std::string projectID = project.id;
        ProjectRowActions actions;
        actions.toggleCollapsed = [this, projectID, collapsed = project.collapsed] {
            attempt("collapse the project", [&] { m_workspace.setCollapsed(!collapsed, projectID); });
        };
        actions.newConversation = [this, projectID, collapsed = project.collapsed] {
            if (collapsed)
                attempt("expand the project", [&] { m_workspace.setCollapsed(false, projectID); });
            attempt("start a conversation", [&] { m_workspace.newConversation(projectID); });
        };
        actions.restore = [this, projectID, collapsed = project.collapsed](
                              const Conversation& conversation) {
            attempt("restore the conversation", [&] { m_workspace.unarchive(conversation.id); });
            if (collapsed)
                attempt("expand the project", [&] { m_workspace.setCollapsed(false, projectID); });
            m_workspace.navigate(Workspace::Screen::conversation(conversation.id));
        };
        actions.rename = [this, project] { rename(project); };
        actions.remove = [this, project] { remove(project); };
        auto* row = new ProjectRow(project, m_workspace.isWorking(projectID),
                                   m_workspace.archivedConversations(projectID), std::move(actions),
                                   this);
        layout->addWidget(row);
        m_projectRows.push_back(row);

        const auto offer = m_workspace.importable().find(projectID);
        if (offer != m_workspace.importable().end()) {
            layout->addWidget(new ImportPastPrompt(
                static_cast<std::int64_t>(offer->second.sessions.size()),
                QString::fromStdString(offer->second.harness.name),
                [this, projectID] {
                    attempt("import the past conversations",
                            [&] { m_workspace.importPastSessions(projectID); });
                },
                [this, projectID] {
                    attempt("dismiss the past conversations",
                            [&] { m_workspace.dismissImport(projectID); });
                },
                m_rows));
        }
        if (project.collapsed) {
            layout->addSpacing(8);
            continue;
        }
        for (const Conversation& conversation : m_workspace.openConversations(projectID)) {
            const std::string id = conversation.id;
            const SessionModel* session = m_workspace.existingSession(id);
            std::function<void()> archive;
            if (!session || !session->isWorking())
                archive = archiveAction(id);
            auto* conversationRow = new ConversationRow(
                QString::fromStdString(conversation.title), dotState(session),
                shown && *shown == id, std::move(archive),
                [this, id] { m_workspace.navigate(Workspace::Screen::conversation(id)); }, m_rows);
            layout->addWidget(conversationRow);
            m_conversationRows[id] = conversationRow;
            m_conversationList.push_back(conversationRow);
        }
        layout->addSpacing(8);
    }
    layout->addStretch(1);
    m_layout->addWidget(m_rows);
    watchSessions();
    setUpdatesEnabled(true);
}

void ProjectList::watchSessions()
{
    for (const auto& connection : m_sessionWatches)
        disconnect(connection);
    m_sessionWatches.clear();
    for (const auto& [id, session] : m_workspace.sessions()) {
        if (!session || !m_conversationRows.count(id))
            continue;
        // A change of state touches only its own row; whether it may be archived changes with
        // working, which also moves the project's count, so that builds the rows again.
        m_sessionWatches.push_back(
            connect(session, &SessionModel::stateChanged, this, [this, id = id, session = session] {
                if (ConversationRow* row = conversationRow(id))
                    row->setState(dotState(session));
            }));
        m_sessionWatches.push_back(
            connect(session, &SessionModel::isWorkingChanged, this,
                    [this, id = id, session = session] { workingChanged(id, session); }));
    }
}

std::function<void()> ProjectList::archiveAction(const std::string& conversationID)
{
    return [this, conversationID] {
        attempt("archive the conversation", [&] { m_workspace.archive(conversationID); });
    };
}

void ProjectList::workingChanged(const std::string& conversationID, const SessionModel* session)
{
    // Only the conversation's row and its project's count change.
    ConversationRow* row = conversationRow(conversationID);
    if (!row)
        return;
    row->setArchive(session->isWorking() ? std::function<void()>() : archiveAction(conversationID));
    const auto project = m_workspace.project(conversationID);
    if (!project)
        return;
    for (ProjectRow* projectRow : m_projectRows)
        if (projectRow->project().id == project->id)
            projectRow->setRunning(m_workspace.isWorking(project->id));
}

void ProjectList::rename(const Project& project)
{
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("renameProject"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(tr("Rename project"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr("Rename project"), dialog);
    title->setFont(systemFont(13, QFont::DemiBold));
    layout->addWidget(title);
    auto* field = new QLineEdit(QString::fromStdString(project.name), dialog);
    field->setPlaceholderText(tr("Name"));
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* renameButton = buttons->addButton(tr("Rename"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    renameButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this, id = project.id, field] {
        // The store trims the name and keeps the old one when nothing remains.
        attempt("rename the project",
                [&] { m_workspace.renameProject(id, field->text().toStdString()); });
    });
    dialog->open();
}

void ProjectList::remove(const Project& project)
{
    auto* alert = new QMessageBox(window());
    alert->setObjectName(QStringLiteral("removeProject"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(tr("Remove %1 from Tollin?").arg(QString::fromStdString(project.name)));
    alert->setInformativeText(
        tr("Its conversations end. The source folders stay on your computer."));
    QPushButton* removeButton = alert->addButton(tr("Remove"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(tr("Cancel"), QMessageBox::RejectRole);
    removeButton->setAutoDefault(false);
    cancel->setAutoDefault(false);
    alert->setEscapeButton(cancel);
    connect(alert, &QMessageBox::buttonClicked, this,
            [this, id = project.id, removeButton](QAbstractButton* clicked) {
                if (clicked == removeButton)
                    attempt("remove the project", [&] { m_workspace.removeProject(id); });
            });
    alert->open();
}

// The navigation row.

NavRow::NavRow(QString symbol, QString title, std::optional<QString> keys,
               std::function<void()> action, QWidget* parent)
    : HoverRow(parent), m_symbol(std::move(symbol)), m_title(std::move(title)),
      m_keys(std::move(keys)), m_action(std::move(action))
{
    setFixedHeight(28);
    setAccessibleName(m_title);
}

void NavRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

QString NavRow::shownKeys() const
{
    return m_keys && isHovered() ? *m_keys : QString();
}

void NavRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    RowBackground::paint(painter, rect(), m_selected, isHovered());
    const QSizeF size(15, 15);
    const QPixmap icon =
        Symbols::pixmap(m_symbol, Palette::muted(), size, painter.device()->devicePixelRatioF());
    painter.drawPixmap(QRectF(QPointF(8 + (20 - size.width()) / 2, (height() - size.height()) / 2),
                              size),
                       icon, QRectF(icon.rect()));
    painter.setFont(systemFont(13));
    painter.setPen(Palette::ink());
    painter.drawText(QRect(8 + 20 + 10, 0, width() - 46, height()), Qt::AlignVCenter, m_title);
    if (const QString keys = shownKeys(); !keys.isEmpty()) {
        painter.setFont(systemFont(11));
        painter.setPen(Palette::faint());
        painter.drawText(QRect(0, 0, width() - 8, height()), Qt::AlignVCenter | Qt::AlignRight,
                         keys);
    }
}

void NavRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_action)
        m_action();
}

// The sidebar.

Sidebar::Sidebar(Workspace& workspace, ShellState& shell, QWidget* parent)
    : QWidget(parent), m_workspace(workspace), m_shell(shell)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Linux draws the window's own buttons in its title bar, so the row needs no room for them.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 2, 8, 14);
    top->setSpacing(2);
    m_hide = new IconButton(QStringLiteral("sidebar.left"), tr("Hide sidebar (Ctrl+\\)"), 28, 13, this);
    m_back = new IconButton(QStringLiteral("chevron.left"), tr("Back (Ctrl+[)"), 28, 13, this);
    m_forward = new IconButton(QStringLiteral("chevron.right"), tr("Forward (Ctrl+])"), 28, 13, this);
    top->addWidget(m_hide);
    top->addWidget(m_back);
    top->addWidget(m_forward);
    top->addStretch(1);
    column->addLayout(top);
    connect(m_hide, &IconButton::clicked, this, [this] { m_shell.setSidebarVisible(!m_shell.sidebarVisible()); });
    connect(m_back, &IconButton::clicked, this, [this] { m_workspace.goBack(); });
    connect(m_forward, &IconButton::clicked, this, [this] { m_workspace.goForward(); });

    auto* nav = new QVBoxLayout;
    nav->setContentsMargins(8, 0, 8, 12);
    nav->setSpacing(2);
    m_home = new NavRow(QStringLiteral("house"), QStringLiteral("Home"), std::nullopt,
                        [this] { m_workspace.navigate(Workspace::Screen::home()); }, this);
    m_library = new NavRow(QStringLiteral("books.vertical"), QStringLiteral("Library"), std::nullopt,
                           [this] { m_workspace.navigate(Workspace::Screen::library()); }, this);
    m_newProject = new NavRow(QStringLiteral("plus"), QStringLiteral("New project"),
                              QStringLiteral("Ctrl+N"),
                              [this] { m_shell.setShowsCreateProject(true); }, this);
    m_search = new NavRow(QStringLiteral("magnifyingglass"), QStringLiteral("Search"),
                          QStringLiteral("Ctrl+K"), [this] { m_shell.setShowsSearch(true); }, this);
    for (NavRow* row : {m_home, m_library, m_newProject, m_search})
        nav->addWidget(row);
    column->addLayout(nav);

    column->addWidget(new PaletteText({}, this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    m_list = new ProjectList(workspace);
    scroll->setWidget(m_list);
    m_list->setAutoFillBackground(false); // setWidget turns it on
    column->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(8, 8, 8, 8);
    footer->setSpacing(2);
    m_settings = new IconButton(QStringLiteral("gearshape"), tr("Settings (Ctrl+,)"), 28, 13, this);
    m_help = new IconButton(QStringLiteral("questionmark.circle"), tr("Help"), 28, 13, this);
    footer->addWidget(m_settings);
    footer->addWidget(m_help);
    footer->addStretch(1);
    column->addLayout(footer);
    connect(m_settings, &IconButton::clicked, this, [this] { m_shell.openSettings(); });

    for (auto changed : {&Workspace::screenChanged, &Workspace::backStackChanged,
                         &Workspace::forwardStackChanged})
        connect(&m_workspace, changed, this, &Sidebar::follow);
    follow();
}

void Sidebar::follow()
{
    m_home->setSelected(m_workspace.screen().is() == Workspace::Screen::Case::home);
    m_library->setSelected(m_workspace.showsLibrary());
    m_back->setEnabled(m_workspace.canGoBack());
    m_forward->setEnabled(m_workspace.canGoForward());
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::surface());
}

} // namespace tollin
