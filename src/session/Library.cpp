#include "Library.h"

#include "Log.h"
#include "ProjectStore.h"
#include "Property.h"
#include "ResumeGuard.h"
#include "Text.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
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

Library::Library(std::shared_ptr<ProjectStore> store, std::shared_ptr<const PaperSearch> search,
                 std::optional<PaperFiles> files, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_search(std::move(search)),
      m_files(files ? std::move(*files) : PaperFiles::forDatabase(m_store->url()))
{
    reload();
}

Library::~Library()
{
    cancelSearch();
}

void Library::setQuery(const std::string& query)
{
    setIfChanged(this, m_query, query, &Library::queryChanged);
}

void Library::setProject(const std::optional<std::string>& project)
{
    setIfChanged(this, m_project, project, &Library::projectChanged);
}

void Library::setResults(Results results)
{
    setIfChanged(this, m_results, std::move(results), &Library::resultsChanged);
}

void Library::reload()
{
    // Each list on its own: one failing read keeps only its own last value.
    try {
        setIfChanged(this, m_all, m_store->library(), &Library::allChanged);
    } catch (const std::exception& error) {
        kLog.error("could not read the library: {}", error.what());
    }
    try {
        setIfChanged(this, m_projectPapers, m_store->paperProjects(),
                     &Library::projectPapersChanged);
    } catch (const std::exception& error) {
        kLog.error("could not read the projects of saved papers: {}", error.what());
    }
    try {
        setIfChanged(this, m_citingByPaper, m_store->citingExperiments(),
                     &Library::citingByPaperChanged);
    } catch (const std::exception& error) {
        kLog.error("could not read the citations of saved papers: {}", error.what());
    }
}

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
    cancelSearch();
    if (text.empty()) {
        setResults(Results::none());
        return;
    }
    setResults(Results::searching(text));
    runSearch(std::move(text));
}

void Library::clear()
{
    cancelSearch();
    setQuery({});
    setResults(Results::none());
}

QCoro::Task<> Library::runSearch(std::string text)
{
    ResumeGuard guard(this);
    CancelToken cancel;
    m_cancel = cancel;
    QFuture<SearchOutcome> future = startSearch(m_search, text, cancel);
    SearchOutcome outcome = co_await future;
    // A superseded search changes nothing, whatever it ended with.
    if (!guard || cancel.isCancelled())
        co_return;
    m_cancel.reset();
    if (auto* page = std::get_if<PaperPage>(&outcome))
        setResults(Results::found(std::move(text), std::move(*page)));
    else if (auto* error = std::get_if<PaperSearchError>(&outcome))
        setResults(Results::failed(std::move(text), *error));
}

std::vector<Paper> Library::papers() const
{
    if (!m_project)
        return m_all;
    std::vector<Paper> papers;
    const auto linked = m_projectPapers.find(*m_project);
    if (linked == m_projectPapers.end())
        return papers;
    for (const std::string& id : linked->second) {
        const auto paper = std::find_if(m_all.begin(), m_all.end(),
                                        [&id](const Paper& paper) { return paper.id == id; });
        if (paper != m_all.end())
            papers.push_back(*paper);
    }
    return papers;
}

int Library::paperCount(const std::string& projectID) const
{
    const auto linked = m_projectPapers.find(projectID);
    return linked == m_projectPapers.end() ? 0 : static_cast<int>(linked->second.size());
}

std::vector<CitingExperiment> Library::citingExperiments(const Paper& paper) const
{
    const auto citing = m_citingByPaper.find(paper.id);
    if (citing == m_citingByPaper.end())
        return {};
    if (!m_project)
        return citing->second;
    std::vector<CitingExperiment> ofProject;
    std::copy_if(
        citing->second.begin(), citing->second.end(), std::back_inserter(ofProject),
        [this](const CitingExperiment& experiment) { return experiment.projectID == *m_project; });
    return ofProject;
}

bool Library::isSaved(const Paper& paper) const
{
    if (m_project) {
        const auto linked = m_projectPapers.find(*m_project);
        return linked != m_projectPapers.end() &&
               std::find(linked->second.begin(), linked->second.end(), paper.id) !=
                   linked->second.end();
    }
    return std::any_of(m_all.begin(), m_all.end(),
                       [&paper](const Paper& saved) { return saved.id == paper.id; });
}

void Library::toggleSaved(const Paper& paper)
{
    try {
        if (isSaved(paper))
            m_store->removePaper(paper.id, m_project);
        else
            m_store->savePaper(paper, m_project);
    } catch (const std::exception& error) {
        kLog.error("could not change the library: {}", error.what());
    }
    reload();
}

} // namespace tollin
