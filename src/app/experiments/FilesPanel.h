#pragma once

#include "FolderListing.h"
#include "PaintedListAccessible.h"

#include <QAbstractScrollArea>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QLabel;

namespace tollin {

// The open folders, the selection and the last listing of each folder of the files panel, and the
// rows they make. Folders are listed away from the main thread, each on a thread of its own and
// one listing of a folder at a time: a large or stalled folder (a network mount) holds up neither
// the window nor the other folders. A listing that comes back for a browser that has since been
// replaced, or for a folder closed meanwhile, is dropped.
class FileBrowser : public QObject {
    Q_OBJECT

public:
    // Reads one folder; throws when it cannot. Runs on a thread of its own.
    using Lister = std::function<std::vector<FolderEntry>(const std::filesystem::path&)>;

    // A row points into the browser's stored listings: valid until the browser next signals
    // `changed`, when whoever holds rows takes them again. With no copy of the entries, a
    // folder of a hundred thousand files turns into rows in a few milliseconds.
    struct Row {
        const FolderEntry* entry = nullptr;
        int depth = 0;
        bool operator==(const Row&) const = default;
    };

    // Lists at once: the single root, or every root of several (all open at first).
    explicit FileBrowser(std::vector<std::filesystem::path> roots, Lister lister = {},
                         QObject* parent = nullptr);
    ~FileBrowser() override;

    const std::vector<std::filesystem::path>& roots() const { return m_roots; }
    const std::set<std::filesystem::path>& expanded() const { return m_expanded; }
    const std::optional<std::filesystem::path>& selection() const { return m_selection; }
    const std::map<std::filesystem::path, std::vector<FolderEntry>>& children() const
    {
        return m_children;
    }
    // Computed from what is stored; reads no disk.
    std::vector<Row> rows() const;
    // Whether the single root was listed at least once (before that the panel shows nothing).
    bool listed() const { return m_listed; }
    // Whether the last listing of the single root found nothing at its path.
    bool rootMissing() const { return m_rootMissing; }

    // Selects the entry; opens or closes a folder.
    void click(const FolderEntry& entry);
    // Reads a folder again, after its own listing in flight if there is one.
    void list(const std::filesystem::path& folder);
    // Reads the single root and every open folder again.
    void relist();
    // Whether a listing is running now.
    bool listing() const { return !m_inFlight.empty(); }
    // How many listings were started; for tests.
    int listings() const { return m_listings; }

signals:
    // Something shown changed: the rows, the open folders or the selection.
    void changed();
    // A listing came back (whether or not it changed anything).
    void listingDone();

private:
    struct Result {
        std::filesystem::path folder;
        std::optional<std::vector<FolderEntry>> entries; // none: the folder could not be read
        bool missing = false;                            // nothing is at its path
    };

    // Adds a folder to the next listing.
    void ask(const std::filesystem::path& folder);
    void start();
    void apply(Result result);
    bool wanted(const std::filesystem::path& folder) const;

    std::vector<std::filesystem::path> m_roots;
    std::vector<FolderEntry> m_rootEntries; // the top level when there are several roots
    std::set<std::filesystem::path> m_expanded;
    std::optional<std::filesystem::path> m_selection;
    std::map<std::filesystem::path, std::vector<FolderEntry>> m_children;
    Lister m_lister;
    std::vector<std::filesystem::path> m_pending; // folders to read once their own listing is back
    std::set<std::filesystem::path> m_inFlight;   // folders being read now
    bool m_listed = false;
    bool m_rootMissing = false;
    int m_listings = 0;
    // Shared with the listing threads: cleared when the browser goes, so a late listing is
    // dropped.
    std::shared_ptr<std::atomic<bool>> m_alive;
};

// Whether two listings hold the same entries in the same order (compared as text, which is
// much faster than comparing paths component by component).
bool sameListing(const std::vector<FolderEntry>& a, const std::vector<FolderEntry>& b);

// The icon of a row (a symbol name): folders open or closed, then by name and extension.
QString fileSymbol(const FolderEntry& entry, bool expanded);

// The side panel's files tab: the project's folders as a painted tree, read again every 2
// seconds while shown.
class FilesPanel : public QAbstractScrollArea, public PaintedRows {
    Q_OBJECT

public:
    explicit FilesPanel(std::vector<std::filesystem::path> folders, FileBrowser::Lister lister = {},
                        QWidget* parent = nullptr);
    ~FilesPanel() override;

    // None until the panel was first shown.
    FileBrowser* browser() const { return m_browser.get(); }
    const std::vector<FileBrowser::Row>& rows() const { return m_rows; }
    QRect rowRect(std::size_t row) const;
    std::optional<std::size_t> rowAt(const QPoint& point) const;
    // "This folder is empty.", or nothing before the first listing; hidden while rows show.
    QString emptyText() const;
    bool relisting() const { return m_timer.isActive(); }
    int paintCount() const { return m_paints; }

    // The help text of a path: the home folder written as "~".
    static QString helpText(const std::filesystem::path& path);

    std::size_t accessibleRowCount() const override { return m_rows.size(); }
    QRect accessibleRowRect(std::size_t row) const override { return rowRect(row); }
    QString accessibleRowText(std::size_t row, QAccessible::Text text) const override;
    bool accessibleRowSelected(std::size_t row) const override;
    void pressAccessibleRow(std::size_t row) override;

    static constexpr int rowHeight = 28;
    static constexpr int relistMilliseconds = 2000;

protected:
    QAbstractScrollArea* accessibleList() const override { return const_cast<FilesPanel*>(this); }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void rowsChanged();
    void layOut();
    void rememberTop();

    std::vector<std::filesystem::path> m_folders;
    FileBrowser::Lister m_lister;
    std::unique_ptr<FileBrowser> m_browser;
    std::vector<FileBrowser::Row> m_rows;
    std::optional<std::size_t> m_hovered;
    // The entry the last left press went down on: a double-click opens a file only when both
    // of its presses were on it.
    std::optional<FolderEntry> m_press;
    // The entry at the top of the view and how far into its row the view starts, while the view
    // is scrolled down: the rows' entries may be gone by the time the rows change.
    std::optional<std::filesystem::path> m_top;
    int m_topOffset = 0;
    QTimer m_timer;
    int m_paints = 0;
};

} // namespace tollin
