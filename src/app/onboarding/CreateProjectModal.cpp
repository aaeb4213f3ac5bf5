/*
 * Builds the sheet that names a project and gathers its source folders, and hands the result to
 * the workspace. The list of folders is what counts: adding and removing change it, then
 * refreshFolders rebuilds the rows and the name field's placeholder from it. An exception while
 * creating becomes a line on the card, and success ends in the same dismiss callback as
 * cancelling. The helpers at the top draw the parts of the card and turn paths and errors into
 * text.
 */
#include "CreateProjectModal.h"

#include "ButtonStyles.h"
#include "IconButton.h"
#include "Palette.h"
#include "Paths.h"
#include "TintedLabel.h"
#include "Typography.h"
#include "Workspace.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace tollin {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 480;
constexpr int kPadding = 24;
constexpr double kRadius = 12;
// Room around the card for its shadow: a blur of 24 dropped 12 down.
constexpr int kShadowBlur = 24;
constexpr int kShadowDrop = 12;
// 36 on each side, so the sheet asks for 480 + 2 × 36 = 552 across. The shadow's widest layer
// reaches 12 past the card and sits 12 lower, 24 below it at most, which stays inside this margin.
constexpr int kShadowRoom = kShadowBlur + kShadowDrop;
constexpr int kRowHeight = 40;

// A rounded rectangle filled, with a one-point outline inside its edge.
void paintPanel(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& outline)
{
    // The path runs half a point inside the rectangle, so the one-point pen centred on it is not
    // cut off at the widget's edge. The radius shrinks by the same half, from 12 to 11.5.
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
    painter.fillPath(path, fill);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}

// The last component of a folder's path as the project store names a project after it: a
// trailing separator is ignored, and the root folder's is "/".
QString lastComponent(const fs::path& folder)
{
    return QString::fromStdString(lastPathComponent(folder.native()));
}

// A symbol centred in a box of its own.
class SymbolBox : public QWidget {
public:
    SymbolBox(QString symbol, double pointSize, QSize size, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_pointSize(pointSize)
    {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        drawSymbol(painter, m_symbol, Palette::muted(), rect(), m_pointSize);
    }

private:
    QString m_symbol;
    double m_pointSize;
};

class Divider : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::line()); }
};

// The box around the name field, outlined in ink wash while the field has the focus.
class NameBox : public QWidget {
public:
    // The field is made here and handed back through the reference, so the sheet can read it; the
    // box keeps its own pointer for painting the focus outline.
    NameBox(QLineEdit*& field, QWidget* parent) : QWidget(parent)
    {
        setFixedHeight(44);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(new SymbolBox(QStringLiteral("folder"), 14, QSize(44, 44), this));
        auto* divider = new Divider(this);
        divider->setFixedSize(1, 24);
        row->addWidget(divider);
        field = new QLineEdit(this);
        field->setFrame(false);
        field->setFont(systemFont(14));
        field->setTextMargins(14, 0, 14, 0);
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        field->setPalette(palette);
        field->installEventFilter(this);
        m_field = field;
        row->addWidget(field, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintPanel(painter, rect(), Palette::paper(),
                   m_field->hasFocus() ? Palette::inkWash() : Palette::line());
    }
    // A change of focus repaints the field, not the box around it, so the filter asks for the
    // box's own repaint. The base class filters nothing, and the event goes on to the field.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        return QWidget::eventFilter(watched, event);
    }

private:
    QLineEdit* m_field = nullptr;
};

class FolderBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor fill = Palette::paper();
        fill.setAlphaF(fill.alphaF() * 0.5);
        paintPanel(painter, rect(), fill, Palette::line());
    }
};

// "Add" with its symbol on a capsule of the line colour.
class AddButton : public QPushButton {
public:
    explicit AddButton(QWidget* parent) : QPushButton(CreateProjectModal::tr("Add"), parent)
    {
        setAutoDefault(false);
        setFocusPolicy(Qt::NoFocus);
        setFont(systemFont(13, QFont::Medium));
        setFixedSize(sizeHint());
        PressStyle::apply(this);
    }

    // Margin, symbol, gap, label, margin: a label 26 wide gives 12 + 15 + 6 + 26 + 12 = 71.
    // paintEvent starts the text at 12 + 15 + 6 = 33, so the two must change together.
    QSize sizeHint() const override
    {
        const int label = QFontMetrics(font()).horizontalAdvance(text());
        return {12 + kSymbol + kGap + label + 12, 28};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, Palette::line());
        const QRectF symbol(12, (height() - kSymbol) / 2.0, kSymbol, kSymbol);
        drawSymbol(painter, QStringLiteral("folder.badge.plus"), Palette::ink(), symbol, 13);
        painter.setPen(Palette::ink());
        painter.setFont(font());
        painter.drawText(QRectF(symbol.right() + kGap, 0, width(), height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int kSymbol = 15;
    static constexpr int kGap = 6;
};

} // namespace

// Picks the most telling text the exception's type offers. A filesystem error gives the system's
// message and its first path, as in "Permission denied (/srv/papers)"; another system error gives
// the message alone, anything else its what().
QString creationFailure(const std::exception& error)
{
    // The library's own wording ("filesystem error: …") says nothing a person can act on.
    if (const auto* files = dynamic_cast<const fs::filesystem_error*>(&error)) {
        QString reason = QString::fromStdString(files->code().message());
        if (!files->path1().empty())
            reason += QStringLiteral(" (%1)").arg(QString::fromStdString(files->path1().native()));
        return reason;
    }
    // filesystem_error derives from system_error, so it has to be tested first; here its path
    // would be lost.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return QString::fromStdString(system->code().message());
    return QString::fromUtf8(error.what());
}

// Shortens the home folder to "~" for display only. With the home /home/ana, /home/ana/papers
// becomes ~/papers, while /home/anabel stays whole because the separator is part of the prefix
// compared.
QString displayedPath(const fs::path& folder)
{
    const QString path = QString::fromStdString(folder.native());
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QStringLiteral("/"))
        return path;
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// The layout holds only the remove button, pushed right by the stretch; paintEvent draws the
// symbol and the path in the room left. An empty callback makes the button do nothing.
FolderRow::FolderRow(fs::path folder, std::function<void()> remove, QWidget* parent)
    : QWidget(parent), m_folder(std::move(folder))
{
    setFixedHeight(kRowHeight);
    m_remove = new IconButton(QStringLiteral("xmark"),
                              QStringLiteral("Remove ") + lastComponent(m_folder), 22, 11, this);
    m_remove->setHoverTint(false);
    connect(m_remove, &IconButton::clicked, this, [remove = std::move(remove)] {
        if (remove)
            remove();
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 8, 0);
    row->addStretch(1);
    row->addWidget(m_remove);
}

void FolderRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    constexpr int symbolWidth = 15;
    drawSymbol(painter, QStringLiteral("folder"), Palette::muted(),
               QRectF(14, 0, symbolWidth, height()), 13);
    const int left = 14 + symbolWidth + 10;
    // The text starts at 14 + 15 + 10 = 39 and ends 18 short of the button, wherever the layout
    // has put it. In a very narrow row the difference turns negative and is clamped to 0.
    const int right = m_remove->geometry().left() - 10 - 8;
    const QFont font = systemFont(13);
    painter.setFont(font);
    painter.setPen(Palette::ink());
    const QString path = QFontMetrics(font).elidedText(displayedPath(m_folder), Qt::ElideMiddle,
                                                       std::max(0, right - left));
    painter.drawText(QRect(left, 0, std::max(0, right - left), height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, path);
}

std::vector<fs::path> CreateProjectModal::chooseFolders(QWidget* over)
{
    // Qt's native dialogs choose one folder at a time; its own dialog takes several once its
    // views allow a wider selection.
    QFileDialog dialog(over);
    // Set first, for the views looked up below belong to Qt's own dialog. setFileMode puts their
    // selection back to a single folder, so the wider selection has to come after it too.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setLabelText(QFileDialog::Accept, tr("Add"));
    dialog.setWindowModality(Qt::ApplicationModal);
    // The list is found by its object name because the dialog's sidebar is a QListView as well,
    // and its selection is left as it is.
    for (auto* view : dialog.findChildren<QListView*>(QStringLiteral("listView")))
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (auto* view : dialog.findChildren<QTreeView*>())
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    std::vector<fs::path> chosen;
    if (dialog.exec() != QDialog::Accepted)
        return chosen;
    for (const QString& file : dialog.selectedFiles())
        chosen.emplace_back(file.toStdString());
    return chosen;
}

// The card's widgets are made once here; afterwards the contents of the folder box are what gets
// rebuilt. An empty dismiss or chooser is allowed and turns off what would call it.
CreateProjectModal::CreateProjectModal(std::function<void()> dismiss, Workspace& workspace,
                                       std::vector<fs::path> folders, FolderChooser chooser,
                                       QWidget* parent)
    : QWidget(parent), m_dismiss(std::move(dismiss)), m_workspace(workspace),
      m_folders(std::move(folders)), m_chooser(std::move(chooser))
{
    setObjectName(QStringLiteral("Create project"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kShadowRoom, kShadowRoom, kShadowRoom, kShadowRoom);
    m_card = new QWidget(this);
    m_card->setFixedWidth(kWidth);
    outer->addWidget(m_card);

    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    auto* title = new TintedLabel(tr("Create project"), Tint::ink, 22, QFont::DemiBold, m_card);
    m_close = new IconButton(QStringLiteral("xmark"), QStringLiteral("Close"), 24, 12, m_card);
    connect(m_close, &IconButton::clicked, this, &CreateProjectModal::close);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_close);
    column->addLayout(header);
    column->addSpacing(20);

    m_nameBox = new NameBox(m_name, m_card);
    column->addWidget(m_nameBox);
    column->addSpacing(24);

    auto* section = new QHBoxLayout();
    section->setSpacing(6);
    auto* sources = new TintedLabel(tr("Source folders"), Tint::ink, 13, QFont::DemiBold, m_card);
    auto* optional = new TintedLabel(tr("Optional"), Tint::faint, 13, QFont::DemiBold, m_card);
    section->addWidget(sources);
    section->addWidget(optional);
    section->addStretch(1);
    column->addLayout(section);
    column->addSpacing(10);

    m_folderBox = new FolderBox(m_card);
    m_folderList = new QVBoxLayout(m_folderBox);
    m_folderList->setContentsMargins(0, 0, 0, 0);
    m_folderList->setSpacing(0);
    m_add = new AddButton(m_folderBox);
    connect(m_add, &QPushButton::clicked, this, &CreateProjectModal::addFolders);
    column->addWidget(m_folderBox);
    column->addSpacing(28);

    // The failure line with the room below it, there only while a failure is shown.
    m_failureRow = new QWidget(m_card);
    auto* failureRow = new QVBoxLayout(m_failureRow);
    failureRow->setContentsMargins(0, 0, 0, 14);
    m_failureLine = new TintedLabel(QString(), Tint::failed, 13, QFont::Normal, m_failureRow);
    m_failureLine->setWordWrap(true);
    failureRow->addWidget(m_failureLine);
    m_failureRow->hide();
    column->addWidget(m_failureRow);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), m_card);
    m_cancel->setAutoDefault(false);
    QuietButtonStyle::apply(m_cancel);
    m_create = new QPushButton(tr("Create project"), m_card);
    m_create->setAutoDefault(false);
    InkCapsuleStyle::apply(m_create);
    connect(m_cancel, &QPushButton::clicked, this, &CreateProjectModal::close);
    connect(m_create, &QPushButton::clicked, this, &CreateProjectModal::create);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_create);
    column->addLayout(buttons);

    // Both keys act only while the sheet is up: the views below give theirs up meanwhile.
    auto* escape = new QAction(this);
    escape->setShortcut(Qt::Key_Escape);
    escape->setShortcutContext(Qt::WindowShortcut);
    connect(escape, &QAction::triggered, this, &CreateProjectModal::close);
    addAction(escape);
    auto* commandReturn = new QAction(this);
    commandReturn->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    commandReturn->setShortcutContext(Qt::WindowShortcut);
    connect(commandReturn, &QAction::triggered, this, &CreateProjectModal::create);
    addAction(commandReturn);

    // Comes last because it uses m_name, m_folderList and m_add, which must all exist by now. It
    // also shows the folders handed to the constructor.
    refreshFolders();
}

QString CreateProjectModal::name() const
{
    return m_name->text();
}

// Follows the first folder: with /home/ana/papers in front it reads "papers", and removing that
// one moves it on to the next folder or back to "Project name".
QString CreateProjectModal::placeholder() const
{
    return m_folders.empty() ? QStringLiteral("Project name") : lastComponent(m_folders.front());
}

// Reads the rows from the layout instead of keeping a second list. Dividers, the add row and the
// empty panel fail the cast and drop out, so two folders, laid out as five items, give two rows in
// the order of m_folders.
std::vector<FolderRow*> CreateProjectModal::rows() const
{
    std::vector<FolderRow*> rows;
    for (int i = 0; i < m_folderList->count(); ++i)
        if (auto* row = qobject_cast<FolderRow*>(m_folderList->itemAt(i)->widget()))
            rows.push_back(row);
    return rows;
}

void CreateProjectModal::addFolders()
{
    if (!m_chooser)
        return;
    const std::vector<fs::path> chosen = m_chooser(window());
    bool added = false;
    for (const fs::path& folder : chosen) {
        // The same text is the same folder here; the store merges other spellings of a path.
        if (std::none_of(m_folders.begin(), m_folders.end(), [&](const fs::path& listed) {
                return listed.native() == folder.native();
            })) {
            // Added at once, so a folder that comes twice in one choice is caught by the same test
            // the second time.
            m_folders.push_back(folder);
            added = true;
        }
    }
    if (added)
        refreshFolders();
}

// Called with the path that the row's callback holds, so the reference stays valid while m_folders
// is erased from and the rows are rebuilt.
void CreateProjectModal::removeFolder(const fs::path& folder)
{
    std::erase_if(m_folders,
                  [&](const fs::path& listed) { return listed.native() == folder.native(); });
    refreshFolders();
}

void CreateProjectModal::create()
{
    // The workspace gets a copy, so m_folders still matches the rows if the call fails and the
    // person tries again. The name goes as typed, even when empty; the placeholder is not put in
    // its place here.
    std::vector<fs::path> folders = m_folders;
    try {
        m_workspace.createProject(m_name->text().toStdString(), folders);
    } catch (const std::exception& error) {
        m_failure = tr("Tollin could not save the project: ") + creationFailure(error);
        m_failureLine->setText(*m_failure);
        m_failureRow->show();
        return;
    }
    close();
}

// The way out shared by the close button, Cancel, Escape, a press beside the card and a successful
// create. It only calls back: taking the sheet down is the owner's part.
void CreateProjectModal::close()
{
    if (m_dismiss)
        m_dismiss();
}

void CreateProjectModal::refreshFolders()
{
    while (QLayoutItem* item = m_folderList->takeAt(0)) {
        // A row's own button may be on the stack: the row goes once control is back in the
        // loop, out of sight at once.
        if (QWidget* widget = item->widget(); widget && widget != m_add) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which must be deleted here; that does not delete the
        // widget it held.
        delete item;
    }
    m_name->setPlaceholderText(placeholder());

    if (m_folders.empty()) {
        auto* empty = new QWidget(m_folderBox);
        empty->setMinimumHeight(140);
        auto* stack = new QVBoxLayout(empty);
        stack->setSpacing(0);
        stack->addStretch(1);
        auto* first = new TintedLabel(tr("Add a folder on this computer"), Tint::muted, 13,
                                      QFont::Normal, empty);
        auto* second = new TintedLabel(tr("or leave it empty to start in ~/VandrelTollin"),
                                       Tint::faint, 13, QFont::Normal, empty);
        for (QLabel* line : {first, second})
            line->setAlignment(Qt::AlignHCenter);
        stack->addWidget(first);
        stack->addSpacing(4);
        stack->addWidget(second);
        stack->addSpacing(14);
        // Adding m_add here makes it a child of the new panel. That has to happen before the event
        // loop carries out the deferred deletion of the old parent, which would take the button
        // with it. The add row below does the same.
        stack->addWidget(m_add, 0, Qt::AlignHCenter);
        stack->addStretch(1);
        m_folderList->addWidget(empty);
        return;
    }
    for (const fs::path& folder : m_folders) {
        // The callback keeps its own copy of the path, since the loop's reference points into
        // m_folders, which removeFolder changes.
        m_folderList->addWidget(new FolderRow(
            folder, [this, folder] { removeFolder(folder); }, m_folderBox));
        auto* divider = new Divider(m_folderBox);
        divider->setFixedHeight(1);
        m_folderList->addWidget(divider);
    }
    auto* addRow = new QWidget(m_folderBox);
    auto* row = new QHBoxLayout(addRow);
    row->setContentsMargins(10, 10, 10, 10);
    row->addWidget(m_add);
    row->addStretch(1);
    m_folderList->addWidget(addRow);
}

void CreateProjectModal::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_card->geometry());
    // A blurred shadow in layers: each step outwards adds a little black, so the edge fades over
    // the blur's width and the middle reaches 25%.
    const double step = 1.0 - std::pow(0.75, 1.0 / kShadowBlur);
    painter.setPen(Qt::NoPen);
    // Each step is about 0.0119, and 24 layers over one another leave 0.75 of what lies below,
    // while the outermost rim gets a single layer. The radius grows with the spread to keep the
    // corners parallel.
    for (int spread = kShadowBlur; spread >= 1; --spread) {
        QColor shade(Qt::black);
        shade.setAlphaF(step);
        QPainterPath layer;
        layer.addRoundedRect(
            card.translated(0, kShadowDrop)
                .adjusted(-spread / 2.0, -spread / 2.0, spread / 2.0, spread / 2.0),
            kRadius + spread / 2.0, kRadius + spread / 2.0);
        painter.fillPath(layer, shade);
    }
    // The card is a plain widget without a painting of its own; its surface is drawn here, over
    // the shadow and before the children draw on it.
    paintPanel(painter, card, Palette::surface(), Palette::line());
}

// Presses that the card's widgets do not take arrive here too, in the sheet's coordinates, and the
// test of the card's rectangle keeps them from closing it. Other buttons do nothing.
void CreateProjectModal::mousePressEvent(QMouseEvent* event)
{
    // The room around the card belongs to the backdrop.
    if (event->button() == Qt::LeftButton &&
        !m_card->geometry().contains(event->position().toPoint()))
        close();
}

// The name field takes the focus each time the sheet is shown, so typing can start at once.
void CreateProjectModal::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_name->setFocus(Qt::OtherFocusReason);
}

} // namespace tollin
