#pragma once

#include "Cancellation.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPdfDocument;

namespace tollin {

class PDFPageView;

// A file kept open for as long as anything reads it. Its path names the open file itself, so that
// whoever opens the path reads these bytes even after the file in its folder was deleted or
// replaced: the view and every search of one paper read one and the same document.
class HeldFile {
public:
    // None when the file cannot be opened, or is no regular file.
    static std::shared_ptr<const HeldFile> open(const std::filesystem::path& file);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    const QString& path() const { return m_path; }
    int descriptor() const { return m_descriptor; }

private:
    explicit HeldFile(int descriptor);

    int m_descriptor;
    QString m_path;
};

// One place where the query was found: its page and the rectangles (in page points, origin top
// left) that cover it, one a line.
struct PDFMatch {
    int page = 0;
    QList<QRectF> rects;

    bool operator==(const PDFMatch&) const = default;
};

// The find state of one paper reader: the query as typed, the matches of the last search and the
// one selected. A search runs on a worker with a document of its own, so a long paper never
// holds up the window; its matches arrive in batches as the pages are read (the first one is
// selected as soon as it is found), and a newer search or a clear supersedes it, its later
// batches dropped.
class PDFFinder : public QObject {
    Q_OBJECT

public:
    explicit PDFFinder(QObject* parent = nullptr);
    ~PDFFinder() override;

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    // In page order, as the pages were searched.
    const std::vector<PDFMatch>& matches() const { return m_matches; }
    std::optional<int> current() const { return m_current; }
    const QString& lastQuery() const { return m_lastQuery; }
    bool isSearching() const { return m_searching; }

    // The view that shows the document; the finder does nothing without one. The file is what
    // the worker opens for itself, held open until the last search of it has ended.
    void setView(PDFPageView* view, std::shared_ptr<const HeldFile> file);
    PDFPageView* view() const;

    // Searches for the query trimmed of spaces and tabs, or steps to the next match when that
    // is the query of the last search and it found something.
    void search();
    // Moves the selected match by the offset, wrapping around, and scrolls to it. While the search
    // runs, a step past the last match found so far waits for the next to arrive, and one back
    // past the first waits for the last of all.
    void step(int by);
    // Forgets the search and removes its marks.
    void clear();

    // Every place of the text in the document, page by page, letter case ignored and nothing
    // else; a line break of the text stands for the end of a line on the page. Each batch goes to
    // the sink as it is complete: the matches of the first page that has any, then those found
    // since the last batch once `batchMilliseconds` have passed, then the rest. Throws
    // CancelledError once the token is raised.
    static void findAll(QPdfDocument& document, const QString& text, const CancelToken& cancel,
                        const std::function<void(std::vector<PDFMatch>)>& sink);
    static std::vector<PDFMatch> findAll(QPdfDocument& document, const QString& text,
                                         const CancelToken& cancel = {});
    static constexpr int batchMilliseconds = 100;
    // The query as searched: spaces and tabs trimmed at both ends, line breaks kept.
    static QString trimmed(const QString& query);

signals:
    void queryChanged();
    void matchesChanged();
    void currentChanged();
    // A search has ended: every match has arrived (or it found nothing).
    void searched();
    // A search started, ended or was dropped.
    void searchingChanged();

private:
    // The start of a search's result: no matches, none selected, no marks.
    void resetMatches();
    // A batch of the running search arrived.
    void appendMatches(std::vector<PDFMatch> batch);
    void setCurrent(std::optional<int> current);
    // Selects the match at the index and scrolls to it.
    void select(int index);
    void cancelSearch();
    void setSearching(bool searching);

    QString m_query;
    std::vector<PDFMatch> m_matches;
    std::optional<int> m_current;
    QPointer<PDFPageView> m_view;
    std::shared_ptr<const HeldFile> m_file;
    QString m_lastQuery;
    bool m_searching = false;
    // A step past either end of the matches found so far while the search still runs: the index
    // it went to, unwrapped. It is taken once that match arrives, or wrapped around all the
    // matches once the search has ended.
    std::optional<int> m_owedStep;
    CancelToken m_cancel;
    QFutureWatcher<std::vector<PDFMatch>>* m_watcher = nullptr;
};

} // namespace tollin
