/*
 * Keeps shared snapshots of the saved papers, their project links and their citations, and answers
 * the questions about them from these snapshots rather than from the store. A reload reads all
 * three on a pooled thread, compares them with the held ones and hands the differences to take(),
 * which swaps them in and signals. Searches run beside this as coroutines of their own, each with
 * a cancel token that a newer search, a clear or the destructor cancels. Changes are written to
 * the store first and show up here through the reload that follows.
 */
#include "Library.h"

#include "Database.h"
#include "Landing.h"
#include "Log.h"
#include "ProjectStore.h"
#include "Property.h"
#include "ResumeGuard.h"
#include "Text.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace tollin {

namespace {

constexpr Logger kLog("library");

struct Cancelled {};
using SearchOutcome = std::variant<PaperPage, PaperSearchError, Cancelled>;

// The request on a pooled thread. Kept out of the coroutine: g++ 12 mishandles lambdas and
// temporaries inside a co_await expression.
QFuture<SearchOutcome> startSearch(std::shared_ptr<const PaperSearch> search, std::string text,
                                   CancelToken cancel)
{
    // Failures become values of the outcome here, so that the coroutine picks a result by type and
    // needs no exception handling around its await.
    return QtConcurrent::run([search, text, cancel]() -> SearchOutcome {
        try {
            return search->search(text, cancel);
        } catch (const PaperSearchError& error) {
            return error;
        } catch (const CancelledError&) {
            return Cancelled{};
        } catch (const std::exception& error) {
            kLog.error("could not search for papers: {}", error.what());
            return PaperSearchError(PaperSearchError::Kind::unreachable);
        } catch (...) {
            return PaperSearchError(PaperSearchError::Kind::unreachable);
        }
    });
}

} // namespace

// What one reload read that differs from what the model held when it started; none where the
// value is the same or could not be read.
struct Library::Reading {
    std::shared_ptr<const std::vector<Paper>> all;
    std::shared_ptr<const Links> links;
    std::shared_ptr<const Citations> citing;
};

namespace {

// One read of the store, compared with the held value. A failing read is logged and kept out.
template <typename Value, typename Read>
std::shared_ptr<const Value> readChanged(const std::shared_ptr<const Value>& held, Read read,
                                         const char* what)
{
    // Null stands both for an equal value and for a failed read; either way take() keeps the held
    // list and sends no signal for it.
    try {
        auto value = std::make_shared<const Value>(read());
        if (held && *held == *value)
            return nullptr;
        return value;
    } catch (const std::exception& error) {
        kLog.error("could not read {}: {}", what, error.what());
        return nullptr;
    }
}

Library::Reading readLibrary(ProjectStore& store,
                             const std::shared_ptr<const std::vector<Paper>>& all,
                             const std::shared_ptr<const Library::Links>& links,
                             const std::shared_ptr<const Library::Citations>& citing)
{
    // Each list on its own: one failing read keeps only its own last value.
    return {readChanged(all, [&] { return store.library(); }, "the library"),
            readChanged(links, [&] { return store.paperProjects(); },
                        "the projects of saved papers"),
            readChanged(citing, [&] { return store.citingExperiments(); },
                        "the citations of saved papers")};
}

// The reads on a pooled thread; the held values are shared, never changed, so reading them
// there is safe.
QFuture<Library::Reading> startReading(std::shared_ptr<ProjectStore> store,
                                       std::shared_ptr<const std::vector<Paper>> all,
                                       std::shared_ptr<const Library::Links> links,
                                       std::shared_ptr<const Library::Citations> citing)
{
    // The captured shared pointers keep the store and the compared lists alive until the reads
    // end, even if the model is destroyed meanwhile.
    return QtConcurrent::run([store, all, links, citing] {
        return readLibrary(*store, all, links, citing);
    });
}

} // namespace

// The files' default location is taken from m_store, as the parameter has been moved from by then;
// this relies on m_store being declared before m_files. The three lists start empty but never
// null, since the accessors dereference them without a check.
Library::Library(std::shared_ptr<ProjectStore> store, std::shared_ptr<const PaperSearch> search,
                 std::optional<PaperFiles> files, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_search(std::move(search)),
      m_files(files ? std::move(*files) : PaperFiles::forDatabase(m_store->url())),
      m_all(std::make_shared<const std::vector<Paper>>()),
      m_projectPapers(std::make_shared<const Links>()),
      m_citingByPaper(std::make_shared<const Citations>())
{
    // The first reading is taken at once: whatever is shown first is the library as it is.
    take(readLibrary(*m_store, m_all, m_projectPapers, m_citingByPaper));
}

Library::~Library()
{
    cancelSearch();
}

void Library::setQuery(const std::string& query)
{
    setIfChanged(this, m_query, query, &Library::queryChanged);
}

// Needs no reload: the held links and citations cover all projects, so the next call to papers(),
// isSaved() or citingExperiments() already answers for the new one.
void Library::setProject(const std::optional<std::string>& project)
{
    setIfChanged(this, m_project, project, &Library::projectChanged);
}

void Library::setResults(Results results)
{
    setIfChanged(this, m_results, std::move(results), &Library::resultsChanged);
}

// Calls made during a read collapse into one more read. For example, a first call starts a read at
// generation 1, two further calls raise it to 3 and set the flag, and when the first read lands a
// single new one starts at generation 4.
void Library::reload()
{
    ++m_reloadGeneration;
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    m_reloading = true;
    runReload();
}

QCoro::Task<> Library::runReload()
{
    // Taken before the read starts, so that an ask arriving during the read is seen as a
    // difference afterwards.
    const std::uint64_t generation = m_reloadGeneration;
    Landing<Reading> landing =
        landed(this, startReading(m_store, m_all, m_projectPapers, m_citingByPaper));
    std::optional<Reading> reading = co_await landing;
    if (!reading)
        co_return;
    // Must be cleared before reload() is called below: with it still set, reload() would just set
    // the flag again and return, and no read would follow.
    m_reloading = false;
    // Asked again while reading: what was read may be older than the ask, so read once more.
    if (m_reloadAgain || generation != m_reloadGeneration) {
        m_reloadAgain = false;
        reload();
        // The dropped read sends no signals, not even reloaded(); the read that follows it does so
        // if it is taken in.
        co_return;
    }
    // The held lists are still those the read was compared with, because one reload runs at a time
    // and nothing else replaces them after construction. A null member therefore still means that
    // the held list can stay.
    take(std::move(*reading));
    emit reloaded();
}

// Each list is swapped in and signalled before the next, so a slot on allChanged can still see the
// old links and citations. Replacing m_all also ends the validity of pointers handed out by
// paperViews().
void Library::take(Reading reading)
{
    if (reading.all) {
        m_all = std::move(reading.all);
        emit allChanged();
    }
    if (reading.links) {
        m_projectPapers = std::move(reading.links);
        emit projectPapersChanged();
    }
    if (reading.citing) {
        m_citingByPaper = std::move(reading.citing);
        emit citingByPaperChanged();
    }
}

// The generation moves on even when no search is running. The token is dropped after cancelling,
// so a second call has nothing left to cancel.
void Library::cancelSearch()
{
    ++m_generation;
    if (m_cancel) {
        m_cancel->cancel();
        m_cancel.reset();
    }
}

void Library::search()
{
    std::string text = trimmedWhitespace(m_query);
    // Comes before the check for empty text, so that searching for blanks also stops a running
    // search, whose outcome would otherwise replace the emptied results.
    cancelSearch();
    if (text.empty()) {
        setResults(Results::none());
        return;
    }
    // Copies the text, which the next line then moves into the coroutine.
    setResults(Results::searching(text));
    runSearch(std::move(text));
}

void Library::clear()
{
    cancelSearch();
    setQuery({});
    setResults(Results::none());
}

// The text is taken by value and so lives in the coroutine's frame: the results name what was
// searched for even if the query is edited during the wait.
QCoro::Task<> Library::runSearch(std::string text)
{
    ResumeGuard guard(this);
    CancelToken cancel;
    m_cancel = cancel;
    Landing<SearchOutcome> landing = landed(this, startSearch(m_search, text, cancel));
    std::optional<SearchOutcome> outcome = co_await landing;
    // A superseded search changes nothing, whatever it ended with.
    if (!outcome || !guard || cancel.isCancelled())
        co_return;
    // The member still holds this search's token here, since a newer search would have cancelled
    // it first and the check above would have returned.
    m_cancel.reset();
    if (auto* page = std::get_if<PaperPage>(&*outcome))
        setResults(Results::found(std::move(text), std::move(*page)));
    else if (auto* error = std::get_if<PaperSearchError>(&*outcome))
        setResults(Results::failed(std::move(text), *error));
}

// Copies the papers, so the list may be kept across a reload, unlike the pointers of paperViews().
std::vector<Paper> Library::papers() const
{
    std::vector<Paper> papers;
    const std::vector<const Paper*> views = paperViews();
    papers.reserve(views.size());
    for (const Paper* paper : views)
        papers.push_back(*paper);
    return papers;
}

std::vector<const Paper*> Library::paperViews() const
{
    std::vector<const Paper*> papers;
    if (!m_project) {
        papers.reserve(m_all->size());
        for (const Paper& paper : *m_all)
            papers.push_back(&paper);
        return papers;
    }
    // A project without an entry in the links has no papers, which gives an empty list rather than
    // the whole library.
    const auto linked = m_projectPapers->find(*m_project);
    if (linked == m_projectPapers->end())
        return papers;
    // By id, so that a project of thousands of papers costs one pass over the library.
    std::unordered_map<std::string_view, const Paper*> byID;
    // The keys are views into the ids held by m_all, which stays unchanged while this runs.
    byID.reserve(m_all->size());
    for (const Paper& paper : *m_all)
        byID.emplace(paper.id, &paper);
    papers.reserve(linked->second.size());
    // Keeps the order of the links and skips ids the library does not hold: links c, x, a with a
    // library of a, b, c give c, a.
    for (const std::string& id : linked->second)
        if (const auto paper = byID.find(id); paper != byID.end())
            papers.push_back(paper->second);
    return papers;
}

// Counts links without looking the papers up, so it can exceed the size of papers() when a linked
// id is not in the held library.
int Library::paperCount(const std::string& projectID) const
{
    const auto linked = m_projectPapers->find(projectID);
    return linked == m_projectPapers->end() ? 0 : static_cast<int>(linked->second.size());
}

std::vector<CitingExperiment> Library::citingExperiments(const Paper& paper) const
{
    const auto citing = m_citingByPaper->find(paper.id);
    if (citing == m_citingByPaper->end())
        return {};
    if (!m_project)
        return citing->second;
    std::vector<CitingExperiment> ofProject;
    std::copy_if(
        citing->second.begin(), citing->second.end(), std::back_inserter(ofProject),
        [this](const CitingExperiment& experiment) { return experiment.projectID == *m_project; });
    return ofProject;
}

// Answers from the held lists, so a change written to the store shows here once a reload has been
// taken in.
bool Library::isSaved(const Paper& paper) const
{
    if (m_project) {
        const auto linked = m_projectPapers->find(*m_project);
        return linked != m_projectPapers->end() &&
               std::find(linked->second.begin(), linked->second.end(), paper.id) !=
                   linked->second.end();
    }
    return std::any_of(m_all->begin(), m_all->end(),
                       [&paper](const Paper& saved) { return saved.id == paper.id; });
}

// The store is written on the calling thread, and whether to save or remove follows from the held
// lists. On return the reload is still under way, so isSaved() keeps its earlier answer until the
// new lists arrive.
std::optional<std::string> Library::toggleSaved(const Paper& paper)
{
    std::optional<std::string> failure;
    try {
        if (isSaved(paper))
            m_store->removePaper(paper.id, m_project);
        else
            m_store->savePaper(paper, m_project);
    } catch (const DatabaseError& error) {
        kLog.error("could not change the library: {}", error.what());
        failure = error.reason();
    } catch (const std::exception& error) {
        kLog.error("could not change the library: {}", error.what());
        failure = error.what();
    }
    // Also after a failure: what is shown is what the store holds.
    reload();
    return failure;
}

} // namespace tollin
