#pragma once

#include "SearchIndex.h"

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace tollin {

class ExperimentTree;
class InFlight;
class PreferenceStore;
class SearchResultRow;
class ShellState;

// The overlay in which the person finds a project, conversation, message, experiment or run from
// one query and opens it. It builds the search index when it comes on screen, searches it on every
// change of the query, lists the results by kind, is steered by the arrow keys and the pointer,
// and opens the pick through the workspace. Main thread only. The shell takes it down by hiding
// it or with deleteLater(): its own handlers may be running when showsSearch turns false.
class SearchPalette : public QWidget {
    Q_OBJECT

public:
    // What the palette asks of the workspace.
    struct Hooks {
        // Called on a pooled thread when the palette comes on screen, never once the palette
        // has gone: it may only read the store.
        std::function<SearchIndex()> searchIndex;
        // Shows the destination's screen; false when its project or conversation is gone.
        std::function<bool(const SearchResult::Destination&)> open;
        // The project's experiment tree, or none.
        std::function<ExperimentTree*(const std::string& projectID)> tree;
    };

    static constexpr int paletteWidth = 600;
    static constexpr int queryHeight = 48;
    static constexpr int maximumListHeight = 420;
    static constexpr std::size_t recentLimit = 6;

    SearchPalette(ShellState& shell, Hooks hooks, PreferenceStore& preferences,
                  QWidget* parent = nullptr);
    ~SearchPalette() override;

    // Empty until the palette has come on screen and its index is built; then those of the last
    // search that came back.
    const std::vector<SearchResult>& results() const { return m_results; }
    // Whether the index is being built or a search is under way.
    bool isSearching() const { return m_searching; }
    // Searches that ran to their end, and of them those whose query had changed meanwhile (their
    // results are dropped): what stopping and coalescing stale searches saves.
    std::size_t searchesCompleted() const { return m_searchesCompleted; }
    std::size_t staleSearchesCompleted() const { return m_staleSearchesCompleted; }
    // The most searches of this palette that were running on their threads at one moment, counted
    // where they run: the promise of one search at a time, which a sample of a shared pool of
    // threads cannot show.
    int mostSearchesAtOnce() const { return m_running->most.load(); }
    // Bumped whenever work under way must be dropped when it completes.
    std::uint64_t generation() const { return m_generation; }
    const std::optional<SearchResult::Destination>& selection() const { return m_selection; }
    QString emptyMessage() const;
    QString sectionTitle(SearchResult::Kind kind) const;

    // Moves the selection one row down (+1) or up (-1), stopping at either end.
    void move(int step);
    // Opens the destination through the workspace and, when that succeeds, closes the palette
    // (taken by value: closing may take the palette and what it holds down).
    void open(std::optional<SearchResult::Destination> destination);
    // The workspace left the screen a run result led to: that run's log, still waiting for the
    // tree's rows, no longer opens over whatever is shown now.
    void forgetWaitingRun();

    QLineEdit* queryField() const { return m_field; }
    const std::vector<SearchResultRow*>& rows() const { return m_rows; }

signals:
    // New results are listed.
    void resultsChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString trimmedQuery() const;
    QCoro::Task<> load();
    // Searches the index for the query: at once for the recent list, else on a pooled thread.
    void search();
    QCoro::Task<> searchAway();
    void list(std::vector<SearchResult> results);
    void rebuild();
    void select(const std::optional<SearchResult::Destination>& destination);
    void pointerMoved(SearchResultRow* row, QPointF position, bool real);
    void applyColours();
    void rehearseListing();

    QPointer<ShellState> m_shell;
    Hooks m_hooks;
    PreferenceStore& m_preferences;

    std::shared_ptr<const SearchIndex> m_index;
    // The index builds under way, shared with the pool's threads: the hook reaches into what the
    // palette's owner may take down right after the palette, so a build that begins after the
    // palette has closed them does not call it, and closing waits for those under way (no
    // longer than one build).
    std::shared_ptr<InFlight> m_builds;
    // What the index reads ahead for the first search of what was said, on a pooled thread that
    // counts among the builds: stopped when the palette leaves the screen or goes.
    std::stop_source m_stopReadAhead{std::nostopstate};
    std::uint64_t m_generation = 0;
    bool m_searching = false;
    // One search at a time: it is told to stop when the query changes, and the keys typed
    // meanwhile are searched as one, the latest query, once it has stopped.
    bool m_searchUnderWay = false;
    std::stop_source m_stopSearch{std::nostopstate};
    // Return was pressed while the results of the query in the field were still to come: the
    // first of them is opened once they are listed, not the selection of an earlier list.
    bool m_openWhenListed = false;
    // A run result's log that opens once the tree's reload has landed its rows.
    QMetaObject::Connection m_waitingRun;
    std::size_t m_searchesCompleted = 0;
    std::size_t m_staleSearchesCompleted = 0;
    // Shared with the searches' threads, which may outlive the palette.
    struct Running {
        std::atomic<int> now = 0;
        std::atomic<int> most = 0;
    };
    std::shared_ptr<Running> m_running = std::make_shared<Running>();
    std::vector<SearchResult> m_results;
    std::optional<SearchResult::Destination> m_selection;
    // The last pointer position (window coordinates) seen over a row, none until the first one
    // after coming on screen; a report of the same place is no movement. Window coordinates,
    // since a global pointer position does not exist everywhere (Wayland).
    std::optional<QPointF> m_pointer;
    // The first list of the process is rehearsed off screen once the palette has been drawn.
    bool m_rehearsalDue = false;

    QLabel* m_symbol;
    QLineEdit* m_field;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QLabel* m_message;
    std::vector<SearchResultRow*> m_rows;
    std::vector<QLabel*> m_headers;
};

} // namespace tollin
