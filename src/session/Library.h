#pragma once

#include "Cancellation.h"
#include "OpenAlex.h"
#include "Paper.h"
#include "PaperFiles.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tollin {

class ProjectStore;

// The person's paper library: every saved paper, the projects each is saved to, the experiments
// that cite each, and one paper search at a time. The lab tools server saves papers and cites
// them too and nothing tells the model, so whoever shows the library calls reload() now and then;
// a reload that finds nothing new signals nothing. Lives on the main thread; the search's request
// and the reload's reads (and their comparison with what is held) run on pooled threads.
class Library : public QObject {
    Q_OBJECT

public:
    // The state of the one search.
    struct Results {
        enum class State { none, searching, found, failed };

        State state = State::none;
        std::string query; // the trimmed text searched for
        std::optional<PaperPage> page;
        std::optional<PaperSearchError> error;

        static Results none() { return {}; }
        static Results searching(std::string query)
        {
            return {State::searching, std::move(query), std::nullopt, std::nullopt};
        }
        static Results found(std::string query, PaperPage page)
        {
            return {State::found, std::move(query), std::move(page), std::nullopt};
        }
        static Results failed(std::string query, PaperSearchError error)
        {
            return {State::failed, std::move(query), std::nullopt, error};
        }
        bool operator==(const Results&) const = default;
    };

    // Without files, the papers folder beside the store's database file.
    Library(std::shared_ptr<ProjectStore> store, std::shared_ptr<const PaperSearch> search,
            std::optional<PaperFiles> files = std::nullopt, QObject* parent = nullptr);
    ~Library() override;

    const std::string& query() const { return m_query; }
    void setQuery(const std::string& query);
    const Results& results() const { return m_results; }
    const std::optional<std::string>& project() const { return m_project; }
    void setProject(const std::optional<std::string>& project);
    using Links = std::map<std::string, std::vector<std::string>>;
    using Citations = std::map<std::string, std::vector<CitingExperiment>>;
    // What one reload read that differs from what was held.
    struct Reading;

    const std::vector<Paper>& all() const { return *m_all; }
    const Links& projectPapers() const { return *m_projectPapers; }
    const Citations& citingByPaper() const { return *m_citingByPaper; }
    const PaperFiles& files() const { return m_files; }

    // Reads the saved papers, their projects and their citations again, off the main thread, and
    // returns at once; what changed arrives through the change signals. One reload runs at a
    // time: asked while one runs, another follows it, and the one that ran is dropped as read
    // before the ask. A failing read keeps what was shown, so that whether a paper is saved is
    // never answered from an empty list.
    void reload();
    bool isReloading() const { return m_reloading; }
    // Searches for the trimmed query; returns at once, the outcome arrives in results().
    void search();
    // Cancels the search, empties the query, forgets the results.
    void clear();

    // The whole library, or the papers saved to the project, newest link first.
    std::vector<Paper> papers() const;
    // The same papers without copying them: valid until the library or its links change.
    std::vector<const Paper*> paperViews() const;
    int paperCount(const std::string& projectID) const;
    // The experiments citing the paper, of the project only when one is set.
    std::vector<CitingExperiment> citingExperiments(const Paper& paper) const;
    // Saved to the project, or to the library when no project is set.
    bool isSaved(const Paper& paper) const;
    // Saves the paper where it is not saved and removes it where it is, then reloads. A change
    // the store could not write is logged and returns why (SQLite's short text), for the view
    // to tell the person; none once it is written.
    std::optional<std::string> toggleSaved(const Paper& paper);

    // Moves on with every search and clear; a search begun under another generation is dropped.
    std::uint64_t generation() const { return m_generation; }

signals:
    void queryChanged();
    void resultsChanged();
    void projectChanged();
    void allChanged();
    void projectPapersChanged();
    void citingByPaperChanged();
    // A reload's reads were taken in (changed or not).
    void reloaded();

private:
    void setResults(Results results);
    void cancelSearch();
    QCoro::Task<> runSearch(std::string text);
    QCoro::Task<> runReload();
    void take(Reading reading);

    std::shared_ptr<ProjectStore> m_store;
    std::shared_ptr<const PaperSearch> m_search;
    PaperFiles m_files;
    std::string m_query;
    Results m_results;
    std::optional<std::string> m_project;
    // Held as shared values so that a reload compares its reads with them on its own thread.
    std::shared_ptr<const std::vector<Paper>> m_all;
    std::shared_ptr<const Links> m_projectPapers;
    std::shared_ptr<const Citations> m_citingByPaper;
    std::optional<CancelToken> m_cancel;
    std::uint64_t m_generation = 0;
    std::uint64_t m_reloadGeneration = 0;
    bool m_reloading = false;
    bool m_reloadAgain = false;
};

} // namespace tollin
