/*
 * Reads project folders on background threads, stores what comes back and paints it as a scrolling
 * tree. A click or the relist timer asks FileBrowser for folders, start() gives each one a thread,
 * and the result is posted back to apply(), which stores it and emits changed. The panel then
 * takes the rows again. Rows hold pointers into the stored listings, so code that calls click()
 * copies the entry first if it needs it afterwards. Row geometry rests on a pitch of rowHeight + 1
 * pixels, shared by layout, hit testing, painting and the remembered scroll place.
 */
#include "FilesPanel.h"

#include "FileManager.h"
#include "MainThreadChannel.h"
#include "Palette.h"
#include "PlainToolTip.h"
#include "Symbols.h"
#include "Typography.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace tollin {

namespace fs = std::filesystem;

FileBrowser::FileBrowser(std::vector<fs::path> roots, Lister lister, QObject* parent)
    : QObject(parent), m_roots(std::move(roots)),
      m_lister(lister ? std::move(lister) : Lister(&FolderListing::entries)),
      m_alive(std::make_shared<std::atomic<bool>>(true))
{
    // With several roots the top level is made here from the roots themselves, so they show at
    // once as folders at depth 0. A single root gets no row of its own: its entries are the top
    // level, and nothing shows until they are read.
    if (m_roots.size() >= 2) {
        m_expanded.insert(m_roots.begin(), m_roots.end());
        for (const fs::path& root : m_roots)
            m_rootEntries.push_back(FolderEntry{root, true});
    }
    relist();
}

// The listing threads are detached and not waited for. Clearing the flag keeps one that finishes
// later from posting its result, and the QPointer check in the posted call covers a browser that
// goes between the post and its delivery.
FileBrowser::~FileBrowser()
{
    *m_alive = false;
}

bool FileBrowser::wanted(const fs::path& folder) const
{
    // A single root is never put in m_expanded, so it has to be tested on its own. Several roots
    // are there like other open folders and can be closed.
    return (m_roots.size() == 1 && folder == m_roots.front()) || m_expanded.count(folder) > 0;
}

std::vector<FileBrowser::Row> FileBrowser::rows() const
{
    const std::vector<FolderEntry>* top = &m_rootEntries;
    if (m_roots.size() == 1) {
        const auto found = m_children.find(m_roots.front());
        // The single root has no stored listing before its first answer, or after a reading that
        // failed.
        if (found == m_children.end())
            return {};
        top = &found->second;
    }
    // Depth first without recursion: a stack of listings with the next entry of each.
    struct Level {
        const std::vector<FolderEntry>* entries;
        std::size_t next;
    };
    std::vector<Row> rows;
    rows.reserve(top->size());
    std::vector<Level> stack{{top, 0}};
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries->size()) {
            stack.pop_back();
            continue;
        }
        // The position moves on before the push below, which may reallocate the stack and leave
        // `level` dangling. `entry` stays good, as it refers to the listing and not to the stack.
        const FolderEntry& entry = (*level.entries)[level.next++];
        // The depth is the number of listings on the stack less one. With an open folder a holding
        // x, and b after it, the rows are a at 0, x at 1, b at 0.
        rows.push_back({&entry, static_cast<int>(stack.size()) - 1});
        // A folder that is open but whose listing is not back yet gets its own row and no
        // children.
        if (entry.isDirectory && m_expanded.count(entry.url))
            if (const auto found = m_children.find(entry.url); found != m_children.end())
                stack.push_back({&found->second, 0});
    }
    return rows;
}

bool sameListing(const std::vector<FolderEntry>& a, const std::vector<FolderEntry>& b)
{
    // Giving both ends makes listings of different lengths compare unequal rather than reading
    // past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FolderEntry& x, const FolderEntry& y) {
                          return x.isDirectory == y.isDirectory && x.url.native() == y.url.native();
                      });
}

void FileBrowser::click(const FolderEntry& clicked)
{
    // A copy: the entry may live in a listing that this click drops.
    const FolderEntry entry = clicked;
    // Clicking the file that is already selected changes nothing and emits nothing.
    bool changed = m_selection != entry.url;
    m_selection = entry.url;
    if (entry.isDirectory) {
        if (m_expanded.erase(entry.url)) {
            // Folders opened inside stay open, so they show open again when this one reopens.
            m_children.erase(entry.url);
        } else {
            // The folder has to count as open when its result arrives, since apply() drops results
            // for folders that are not wanted.
            m_expanded.insert(entry.url);
            list(entry.url);
        }
        // Opening or closing changes the tree even when the folder was already the selected entry.
        // Closing has also freed the entries that held rows point to, so the signal has to go out
        // before anyone reads them.
        changed = true;
    }
    if (changed)
        emit this->changed();
}

void FileBrowser::ask(const fs::path& folder)
{
    // A folder is queued once however often it is asked for, so relists during a stalled listing
    // do not pile up.
    if (std::find(m_pending.begin(), m_pending.end(), folder) == m_pending.end())
        m_pending.push_back(folder);
}

void FileBrowser::list(const fs::path& folder)
{
    ask(folder);
    start();
}

void FileBrowser::relist()
{
    if (m_roots.size() == 1)
        ask(m_roots.front());
    // Folders left open inside a closed one are still in the set, so they are read again too. A
    // closed root among several is not.
    for (const fs::path& folder : m_expanded)
        ask(folder);
    start();
}

void FileBrowser::start()
{
    // Each folder is read on a thread of its own, one listing of it at a time: a folder whose
    // listing hangs (a network mount gone quiet) holds up only itself, and is asked again only
    // once it answers. A folder asked for while it is being read waits for that listing.
    std::vector<fs::path> waiting;
    for (fs::path& folder : m_pending) {
        if (m_inFlight.contains(folder)) {
            waiting.push_back(std::move(folder));
            continue;
        }
        // The set takes its copy of the path here, before the thread's lambda moves the path away.
        m_inFlight.insert(folder);
        ++m_listings;
        QPointer<FileBrowser> self(this);
        // A thread of its own rather than the shared pool: a listing that never returns must
        // neither take a pool thread for good nor hold up the application's exit.
        std::thread([folder = std::move(folder), lister = m_lister, alive = m_alive, self] {
            Result result{folder, std::nullopt};
            // An exception leaving a thread's function would end the process, so each kind is
            // caught. After a failure `entries` stays empty, which apply() takes as a folder that
            // could not be read.
            try {
                result.entries = lister(folder);
            } catch (const fs::filesystem_error& error) {
                // An unreadable folder closes; the person is told nothing unless it is gone.
                result.missing = error.code() == std::errc::no_such_file_or_directory;
            } catch (...) {
            }
            if (!*alive)
                return;
            // The browser's members have no lock, so the thread does not touch them: it hands the
            // result over, and apply() runs in the posted call.
            postToApplication([self, result = std::move(result)]() mutable {
                if (self)
                    self->apply(std::move(result));
            });
        }).detach();
    }
    // Replaced only after the loop, which has moved the paths out of the old list. What remains
    // are folders still being read; apply() calls start() again when a listing is back.
    m_pending = std::move(waiting);
}

void FileBrowser::apply(Result result)
{
    // Taken out first, even for a result that is then dropped. Otherwise the start() at the end
    // would keep the folder waiting and it would never be read again.
    m_inFlight.erase(result.folder);
    bool changed = false;
    // The listing of a folder closed while it was being read is dropped.
    if (wanted(result.folder)) {
        // These flags do not count as a change. The panel learns of them through listingDone,
        // which is emitted either way.
        if (m_roots.size() == 1 && result.folder == m_roots.front()) {
            m_listed = true;
            m_rootMissing = result.missing;
        }
        if (!result.entries) {
            // A folder that cannot be read loses its listing and closes, so later relists leave it
            // alone until it is clicked open. A single root is not in m_expanded and goes on being
            // read, so it can come back. Using |= makes both erasures run.
            changed |= m_children.erase(result.folder) > 0;
            changed |= m_expanded.erase(result.folder) > 0;
        } else {
            // An equal listing is not stored again, so an unchanged folder redraws nothing.
            const auto stored = m_children.find(result.folder);
            if (stored == m_children.end() || !sameListing(stored->second, *result.entries)) {
                // This frees the old entries, so rows taken earlier dangle until the changed
                // signal below makes their holder take new ones.
                m_children[result.folder] = std::move(*result.entries);
                changed = true;
            }
        }
    }
    if (changed)
        emit this->changed();
    emit listingDone();
    start();
}

QString fileSymbol(const FolderEntry& entry, bool expanded)
{
    if (entry.isDirectory)
        return expanded ? QStringLiteral("folder.fill") : QStringLiteral("folder");
    // Lower case lets README.MD match the table's "md".
    const QString name = QString::fromStdString(entry.url.filename().string()).toLower();
    // The name's beginning is tested before its extension, so .env.json gets the gear and not the
    // braces, and .gitignore gets the branch.
    if (name.startsWith(QStringLiteral(".env")))
        return QStringLiteral("gearshape");
    if (name.startsWith(QStringLiteral(".git")))
        return QStringLiteral("arrow.triangle.branch");
    const qsizetype dot = name.lastIndexOf('.');
    // A dot at the very start does not begin an extension: .bashrc has none and falls through to
    // the plain document. Only the last part counts, so a.tar.gz is looked up as "gz".
    const QString extension = dot > 0 ? name.mid(dot + 1) : QString();
    struct Group {
        std::initializer_list<const char*> extensions;
        const char* symbol;
    };
    // Extensions are written in lower case and without the dot, as they are compared below. None
    // appears in two groups, so the order of the groups does not matter.
    static const Group groups[] = {
        {{"json", "jsonl"}, "curlybraces"},
        {{"md", "mdx", "txt", "rst"}, "doc.plaintext"},
        {{"swift"}, "swift"},
        {{"py", "ts", "tsx", "js", "jsx", "rs", "ex", "exs", "go", "c", "h", "cpp", "sh", "rb"},
         "chevron.left.forwardslash.chevron.right"},
        {{"yml", "yaml", "toml", "ini", "cfg", "lock"}, "slider.horizontal.3"},
        {{"png", "jpg", "jpeg", "gif", "svg", "webp", "heic"}, "photo"},
        {{"csv", "tsv", "parquet"}, "tablecells"},
        {{"ipynb"}, "book.closed"},
        {{"pt", "safetensors", "ckpt", "bin", "onnx"}, "shippingbox"},
        {{"pdf"}, "doc.richtext"},
    };
    if (!extension.isEmpty())
        for (const Group& group : groups)
            for (const char* candidate : group.extensions)
                if (extension == QLatin1String(candidate))
                    return QString::fromLatin1(group.symbol);
    return QStringLiteral("doc");
}

FilesPanel::FilesPanel(std::vector<fs::path> folders, FileBrowser::Lister lister, QWidget* parent)
    : QAbstractScrollArea(parent), m_folders(std::move(folders)), m_lister(std::move(lister))
{
    setObjectName(QStringLiteral("FilesPanel"));
    PaintedListAccessible::install("tollin::FilesPanel");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Without tracking, move events would come only while a button is held, and rows would not
    // light up under the pointer.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(rowHeight);
    // The scroll bar also changes its value when layOut() shrinks its range, so rememberTop() can
    // run in the middle of rowsChanged().
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FilesPanel::rememberTop);
    m_timer.setInterval(relistMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_browser)
            m_browser->relist();
    });
}

FilesPanel::~FilesPanel() = default;

void FilesPanel::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The browser starts reading as soon as it is made, so making it here means a panel that is
    // never shown reads no folder. Later shows read again at once instead of waiting for the
    // timer.
    if (!m_browser) {
        m_browser = std::make_unique<FileBrowser>(m_folders, m_lister);
        connect(m_browser.get(), &FileBrowser::changed, this, &FilesPanel::rowsChanged);
        connect(m_browser.get(), &FileBrowser::listingDone, this, [this] {
            // A single root found missing on its first reading changes no rows and emits no
            // changed, yet the text shown in their place differs.
            if (m_rows.empty())
                viewport()->update(); // the empty text may change
        });
    } else {
        m_browser->relist();
    }
    m_timer.start();
}

void FilesPanel::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    m_timer.stop();
}

void FilesPanel::rowsChanged()
{
    std::vector<FileBrowser::Row> rows = m_browser->rows();
    // Rows are compared by entry address and depth without reading the entries, as the old ones
    // may already be freed. A new selection, or a folder opened before its listing is back, leaves
    // them equal and only repaints.
    if (rows != m_rows) {
        // Copied because layOut() may clamp the scroll bar, which calls rememberTop() and
        // overwrites both members.
        const std::optional<fs::path> top = m_top;
        const int offset = m_topOffset;
        // The new rows must be in place before layOut(), since the rememberTop() it can set off
        // reads an entry through m_rows.
        m_rows = std::move(rows);
        forgetAccessibleRows();
        // The hovered index may now stand for another entry, so nothing is lit until the pointer
        // moves again.
        m_hovered.reset();
        layOut();
        // Entries that come or go above the view (a run writing files into the folder) move
        // nothing the person is looking at: the entry at the top stays there.
        if (top) {
            const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto& row) {
                return row.entry->url.native() == top->native();
            });
            // An entry now at row 10 with offset 5 puts the view at 10 * 29 + 5 = 295. If the
            // entry is gone, the scroll value stays as layOut() left it.
            if (found != m_rows.end())
                verticalScrollBar()->setValue(
                    static_cast<int>(found - m_rows.begin()) * (rowHeight + 1) + offset);
        }
        // Called directly as well, because the scroll bar signals only when its value changes,
        // while the same value may now fall on a different entry.
        rememberTop();
    }
    viewport()->update();
}

void FilesPanel::rememberTop()
{
    const int scroll = verticalScrollBar()->value();
    const auto row = static_cast<std::size_t>(scroll / (rowHeight + 1));
    // At the very top nothing is remembered, so entries that arrive first in the list come into
    // view instead of pushing it down. At scroll 100 the row is 100 / 29 = 3 and the offset 13.
    if (scroll > 0 && row < m_rows.size()) {
        m_top = m_rows[row].entry->url;
        m_topOffset = scroll % (rowHeight + 1);
    } else {
        m_top.reset();
    }
}

void FilesPanel::layOut()
{
    const int count = static_cast<int>(m_rows.size());
    // Rows, the one-pixel gaps between them and 12 pixels of space: three rows take 84 + 2 + 12 =
    // 98. In a viewport 60 high the scroll range is then 0 to 38.
    const int height = count == 0 ? 0 : count * rowHeight + (count - 1) + 12;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
}

void FilesPanel::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    layOut();
}

QRect FilesPanel::rowRect(std::size_t row) const
{
    // In viewport pixels, so it moves with scrolling: row 2 at scroll 10 has its top at 2 * 29 -
    // 10 = 48. The row need not exist, as only its index is used.
    return QRect(8, static_cast<int>(row) * (rowHeight + 1) - verticalScrollBar()->value(),
                 std::max(0, viewport()->width() - 16), rowHeight);
}

std::optional<std::size_t> FilesPanel::rowAt(const QPoint& point) const
{
    const int y = point.y() + verticalScrollBar()->value();
    if (y < 0 || point.x() < 8 || point.x() >= viewport()->width() - 8)
        return std::nullopt;
    const auto row = static_cast<std::size_t>(y / (rowHeight + 1));
    // The pixel between two rows belongs to neither: y 27 is still row 0, y 28 is the gap and y 29
    // is row 1.
    if (row >= m_rows.size() || y % (rowHeight + 1) >= rowHeight)
        return std::nullopt;
    return row;
}

QString FilesPanel::emptyText() const
{
    if (!m_rows.empty())
        return {};
    // A project folder moved away, or on a disk not mounted yet, is not an empty one.
    if (m_browser && m_browser->rootMissing())
        return QStringLiteral("%1 is gone: it was moved or deleted, or is on a disk that is not "
                              "connected. Put it back there to see its files.")
            .arg(helpText(m_folders.front()));
    // A single folder not yet listed gives no text, so it is not called empty before its first
    // answer. Any other number of folders has no first listing to wait for.
    return m_browser && (m_browser->listed() || m_folders.size() != 1)
               ? QStringLiteral("This folder is empty.")
               : QString();
}

QString FilesPanel::helpText(const fs::path& path)
{
    const QString text = QString::fromStdString(path.string());
    const QString home = QDir::homePath();
    // The slash keeps a sibling whose name merely begins like the home folder from being
    // shortened: with home /home/a, /home/a/x becomes ~/x and /home/ab stays whole. A home of "/"
    // is left out, or the root itself would be shown as "~".
    if (!home.isEmpty() && home != "/" &&
        (text == home || text.startsWith(home + QLatin1Char('/'))))
        return QStringLiteral("~") + text.mid(home.size());
    return text;
}

void FilesPanel::paintEvent(QPaintEvent* event)
{
    ++m_paints;
    QPainter painter(viewport());
    if (m_rows.empty()) {
        const QString empty = emptyText();
        if (!empty.isEmpty()) {
            painter.setFont(systemFont(13));
            painter.setPen(Palette::muted());
            // The first line centred in the height of a row, longer texts wrapped below it.
            const qreal top = (20 - QFontMetricsF(painter.font()).height()) / 2;
            painter.drawText(QRectF(16, top, viewport()->width() - 32, viewport()->height()),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, empty);
        }
        return;
    }
    const QFont name = monospacedFont(13);
    const QFontMetricsF metrics(name);
    painter.setFont(name);
    const int scroll = verticalScrollBar()->value();
    // Painting starts at the row under the top of the area to redraw and stops below its bottom,
    // so the cost follows what is visible and not the length of the list. With that top at 30 and
    // scroll 100, it starts at row 130 / 29 = 4.
    const int first = std::max(0, (event->rect().top() + scroll) / (rowHeight + 1));
    for (std::size_t i = static_cast<std::size_t>(first); i < m_rows.size(); ++i) {
        const QRect rect = rowRect(i);
        if (rect.top() > event->rect().bottom())
            break;
        const FileBrowser::Row& row = m_rows[i];
        const bool expanded = m_browser->expanded().count(row.entry->url) > 0;
        const bool selected = m_browser->selection() == row.entry->url;
        RowBackground::paint(painter, rect, selected, m_hovered == i);
        // Each level indents by 14 pixels. The 13-pixel icon sits in a slot 16 wide, hence the 1.5
        // on its left, and the name starts 8 pixels after the slot: at depth 2, left is 8 + 28 + 8
        // = 44 and the text begins at 68.
        const double left = rect.left() + row.depth * 14 + 8;
        const QPixmap icon = Symbols::pixmap(fileSymbol(*row.entry, expanded), Palette::muted(),
                                             QSizeF(13, 13), devicePixelRatioF());
        if (!icon.isNull())
            painter.drawPixmap(QPointF(left + 1.5, rect.center().y() - 6.5), icon);
        const double textLeft = left + 16 + 8;
        // Deep nesting in a narrow panel can leave less than nothing for the name, so the width
        // stops at zero.
        const double room = std::max(0.0, rect.right() - 8 - textLeft);
        painter.setPen(Palette::ink());
        painter.drawText(
            QRectF(textLeft, rect.top(), room, rect.height()),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            metrics.elidedText(QString::fromStdString(row.entry->name()), Qt::ElideMiddle, room));
    }
}

void FilesPanel::mouseMoveEvent(QMouseEvent* event)
{
    const auto row = rowAt(event->position().toPoint());
    // Only the row left and the row entered are redrawn, and nothing while the pointer stays
    // within one row.
    if (row != m_hovered) {
        if (m_hovered && *m_hovered < m_rows.size())
            viewport()->update(rowRect(*m_hovered));
        m_hovered = row;
        if (row)
            viewport()->update(rowRect(*row));
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void FilesPanel::leaveEvent(QEvent* event)
{
    if (m_hovered && *m_hovered < m_rows.size())
        viewport()->update(rowRect(*m_hovered));
    m_hovered.reset();
    QAbstractScrollArea::leaveEvent(event);
}

void FilesPanel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    const auto row = rowAt(event->position().toPoint());
    // The entry is copied out of the listing before the click, which may free that listing and
    // replace m_rows before it returns. A press beside the rows clears it, so a later double-click
    // cannot pair with an older press.
    m_press = row ? std::optional(*m_rows[*row].entry) : std::nullopt;
    if (m_press)
        m_browser->click(*m_press);
}

void FilesPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    const auto row = rowAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !row)
        return;
    // The second press of a pair comes as this event alone, not as a press of its own: the first
    // click already selected the row, and this one counts as a click too.
    const FolderEntry entry = *m_rows[*row].entry;
    m_browser->click(entry);
    // The pair opens only the file both presses went down on: when the rows were listed again
    // between the two and another file took the first one's place, that file was clicked once.
    const bool bothOnIt = m_press == entry;
    m_press = entry;
    if (!bothOnIt)
        return;
    // For a folder each press of the pair toggles it, so a double-click leaves it open or closed
    // as it was before.
    if (!entry.isDirectory)
        QDesktopServices::openUrl(FileManager::fileUrl(entry.url));
}

void FilesPanel::contextMenuEvent(QContextMenuEvent* event)
{
    const auto row = rowAt(event->pos());
    if (!row)
        return;
    // The menu outlives this call and the rows may change while it is up, so its actions hold
    // copies of the path and not a row or an entry.
    const FolderEntry entry = *m_rows[*row].entry;
    const QString path = QString::fromStdString(entry.url.string());
    // Shown without a loop of its own: the panel may go while the menu is up (its conversation's
    // view made again for a settings file saved meanwhile), and takes the menu with it.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(entry.isDirectory ? QStringLiteral("Open in file manager")
                                      : QStringLiteral("Open"),
                    [url = entry.url] { QDesktopServices::openUrl(FileManager::fileUrl(url)); });
    menu->addAction(QStringLiteral("Reveal in file manager"),
                    [url = entry.url] { FileManager::reveal(url); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Copy Path"), [path] {
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        clipboard->setText(path);
    });
    menu->popup(event->globalPos());
}

bool FilesPanel::viewportEvent(QEvent* event)
{
    // The tree is painted on one widget, so the help is looked up by row here. Off the rows, a tip
    // still showing is hidden.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const auto row = rowAt(help->pos()))
            QToolTip::showText(help->globalPos(), plainToolTip(helpText(m_rows[*row].entry->url)),
                               this);
        else
            QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

QString FilesPanel::accessibleRowText(std::size_t row, QAccessible::Text text) const
{
    // at() throws for a row that no longer exists, rather than reading past the end.
    const FileBrowser::Row& shown = m_rows.at(row);
    if (text == QAccessible::Name)
        return QString::fromStdString(shown.entry->name());
    if (text == QAccessible::Value) {
        if (!shown.entry->isDirectory)
            return QStringLiteral("File");
        return m_browser->expanded().count(shown.entry->url) ? QStringLiteral("Open folder")
                                                             : QStringLiteral("Folder");
    }
    if (text == QAccessible::Help)
        return helpText(shown.entry->url);
    return {};
}

bool FilesPanel::accessibleRowSelected(std::size_t row) const
{
    // Before the panel is first shown there is no browser, and so no selection.
    return m_browser && m_browser->selection() == m_rows.at(row).entry->url;
}

void FilesPanel::pressAccessibleRow(std::size_t row)
{
    // Rows are filled only from a browser, so a row that exists means m_browser is set. The effect
    // is that of a single left click, except that m_press is left alone.
    m_browser->click(*m_rows.at(row).entry);
}

} // namespace tollin
