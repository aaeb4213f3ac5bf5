/*
 * Runs the paper tools: it looks papers up in the store and at OpenAlex, saves and cites them,
 * downloads their PDFs and writes the answers as plain text. call picks the tool by name; a
 * search, lookup or download then finishes in a completion, which works on a shared copy of this
 * object because the caller may be gone by then. paper asks the store before the network, and
 * answering turns what a step throws into an error answer. Paper fields pass through shown before
 * they are printed, while the store receives them uncut.
 */
#include "PaperTools.h"

#include <algorithm>
#include <future>

#include "LabToolNames.h"
#include "Text.h"

namespace tollin {

namespace {

// Short names for the builders of LabTools, so that both tool families describe their arguments in
// one form. Taking the address with `auto` works only while neither function is overloaded.
constexpr auto property = &LabTools::property;
constexpr auto objectSchema = &LabTools::objectSchema;

// The agent plans its calls by these texts, so a number in them must match the code that keeps it:
// the limit's 25 and 10 are the clamp and the default in searchText. The last list of each schema
// names the arguments that must be given.
std::vector<LabTools::Tool> makeCatalogue()
{
    const JSONValue paperID = property("string", "The paper's id.");
    return {
        {labToolName::searchPapers,
         "Searches published papers (OpenAlex: every discipline, arXiv included) by the words in "
         "their title and abstract, most relevant first. Each result has an id for get_paper, "
         "save_paper and download_paper. Each search spends part of a daily budget, so search "
         "with specific terms rather than many variations.",
         objectSchema({{"query", property("string", "Words to find in titles and abstracts: "
                                                    "\"direct preference optimization\".")},
                       {"limit", property("integer", "How many papers, up to 25. 10 by default.")}},
                      {"query"})},
        {labToolName::getPaper,
         "Shows one paper: its title, authors, venue, citations, whole abstract, links, and "
         "whether it is saved to this project.",
         objectSchema({{"paper_id", property("string", "The paper's id: W4385245566.")}},
                      {"paper_id"})},
        {labToolName::savePaper,
         "Saves a paper to this project in the person's Library in Tollin, where they can read "
         "it. Save the papers the project builds on, not every result.",
         objectSchema({{"paper_id", paperID}}, {"paper_id"})},
        {labToolName::citePaper,
         "Records that a node relied on a paper: what it builds on, compares against, or "
         "borrows. The person sees it on the node, and the paper is saved to this project. "
         "Citing the same paper from the same node again replaces the reason.",
         objectSchema({{"paper_id", paperID},
                       {"experiment_id", property("string", "The node that relied on it.")},
                       {"reason", property("string", "One sentence: what the node takes from the "
                                                     "paper. \"The DPO loss, unchanged.\"")}},
                      {"paper_id", "experiment_id", "reason"})},
        {labToolName::listLibrary,
         "Lists the papers saved to this project, the latest saved first, with the nodes that "
         "cite each.",
         objectSchema({}, {})},
        {labToolName::downloadPaper,
         "Downloads a paper's open-access PDF to this computer and returns its path. Read the PDF "
         "with your own file tools. Refused for a paper with no open-access PDF.",
         objectSchema({{"paper_id", paperID}}, {"paper_id"})},
    };
}

bool contains(const std::vector<Paper>& papers, const std::string& id)
{
    return std::any_of(papers.begin(), papers.end(), [&](const Paper& p) { return p.id == id; });
}

// Empty parts are skipped together with their separator, so callers can pass "" for a field that
// is absent: "A", "" and "B" joined with ", " give "A, B". When all parts are empty the result is
// empty.
std::string joined(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += separator;
        text += part;
    }
    return text;
}

} // namespace

const std::vector<LabTools::Tool>& PaperTools::tools()
{
    // Built on the first call, which C++ makes safe between threads, and kept until the process
    // ends, so the reference stays valid.
    static const std::vector<LabTools::Tool> catalogue = makeCatalogue();
    return catalogue;
}

// Derived from the catalogue, so a tool added there is routed to this class by the server without
// a second list to keep in step.
const std::set<std::string>& PaperTools::names()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> set;
        for (const LabTools::Tool& tool : tools())
            set.insert(tool.name);
        return set;
    }();
    return names;
}

// Cleans the id, then looks for it in the library, which is not narrowed to this project, and asks
// OpenAlex only when it is not there. A saved paper is therefore answered before this returns and
// without the network; otherwise `done` is called from the lookup's completion.
void PaperTools::paper(const std::string& id, OutcomeHandler<Paper> done) const
{
    // Every work-link prefix goes, also one that the removal of others brings together. The
    // prefix overlaps no part of itself, so taking each away where it ends leaves what taking
    // them from the start over and over would, in one pass over the id, however many it holds.
    std::string cleaned;
    // If the prefix were "ab/", the id "aab/b/W42" would grow to "aab/", shrink to "a", grow to
    // "ab/" again, shrink to nothing and end as "W42".
    for (char c : trimmedWhere(id, &isSpaceSeparatorOrTab)) {
        cleaned += c;
        if (cleaned.ends_with(OpenAlex::workLinkPrefix))
            cleaned.resize(cleaned.size() - OpenAlex::workLinkPrefix.size());
    }
    // OpenAlex takes a work's id in either case and gives it back as W and digits: "w42" is
    // the same paper as "W42", in the library and at OpenAlex alike.
    if (cleaned.size() >= 2 && cleaned.front() == 'w' &&
        std::all_of(cleaned.begin() + 1, cleaned.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        cleaned.front() = 'W';
    try {
        for (Paper& saved : store->library()) {
            if (saved.id == cleaned) {
                done(Outcome<Paper>::success(std::move(saved)));
                return;
            }
        }
    } catch (...) {
        // A store that cannot be read ends the call here; the network is not asked in its place.
        done(Outcome<Paper>::currentFailure());
        return;
    }
    // The completion runs after this function may have returned, so it owns its copy of the
    // cleaned id, which the error message needs.
    search->startLookup(cleaned, ending,
                        [cleaned, done = std::move(done)](Outcome<std::optional<Paper>> found) {
                            done(outcomeOf<Paper>([&] {
                                // Two failures part here: a lookup that failed throws from value()
                                // and keeps its own error, while a lookup that worked but found
                                // nothing becomes paper_not_found.
                                if (std::optional<Paper>& paper = found.value())
                                    return std::move(*paper);
                                throw LabError("paper_not_found",
                                               "No paper " + cleaned +
                                                   ". Use an id from search_papers, like "
                                                   "W4385245566.");
                            }));
                        });
}

namespace {

// What the step answers, or its failure as the answer's text.
template <typename Step> ToolAnswer answering(Step&& step)
{
    // The search and file errors come before the general catch because each gets its own prefix in
    // front of its description; a LabError falls to failureAnswer, which writes its code. An
    // exception that is not a std::exception passes through.
    try {
        return step();
    } catch (const PaperSearchError& error) {
        return {"search_failed: " + std::string(error.description()), true};
    } catch (const PaperFileError& error) {
        return {"download_failed: " + std::string(error.description()), true};
    } catch (const std::exception& error) {
        return failureAnswer(error);
    }
}

} // namespace

ToolAnswer PaperTools::call(const std::string& name, const JSONValue& arguments) const
{
    // The handler is a std::function, which must be copyable, and a promise is not, so the promise
    // is shared. It can be set only once, which relies on the other overload calling its handler
    // exactly once.
    auto answer = std::make_shared<std::promise<ToolAnswer>>();
    auto future = answer->get_future();
    call(name, arguments, [answer](ToolAnswer given) { answer->set_value(std::move(given)); });
    return future.get();
}

void PaperTools::call(const std::string& name, const JSONValue& arguments,
                      LabTools::AnswerHandler done) const
{
    // Whatever the network's completions need, they hold themselves.
    auto self = std::make_shared<const PaperTools>(*this);
    // This try covers only what happens before a completion takes over, such as a missing
    // argument. A completion runs later, outside this frame, and has to catch its own failures
    // through answering.
    try {
        if (name == labToolName::searchPapers) {
            // Copied, because the arguments need to live only until this call returns and the
            // completion still uses the query.
            std::string query = LabTools::string("query", arguments);
            const auto limit = LabTools::integer("limit", arguments);
            // The search is not told the limit; searchText applies it to the page that comes back.
            search->startSearch(query, ending,
                                [self, query, limit, done](Outcome<PaperPage> page) {
                                    // page.value() is read inside answering, so a failed search
                                    // becomes the answer's text instead of an exception on the
                                    // network's thread.
                                    done(answering([&] {
                                        return ToolAnswer{
                                            self->searchText(query, limit, page.value())};
                                    }));
                                });
            return;
        }
        const bool needsPaper = name == labToolName::getPaper || name == labToolName::savePaper ||
                                name == labToolName::citePaper ||
                                name == labToolName::downloadPaper;
        // What needs no lookup is answered before this returns: the library's list, or
        // unknown_tool for a name that no branch knows.
        if (!needsPaper) {
            done(answering([&] {
                if (name == labToolName::listLibrary)
                    return libraryText();
                throw LabError("unknown_tool", "There is no tool " + name + ".");
            }));
            return;
        }
        // The arguments in the order the tool has always read them: the node, the paper, the
        // reason; the reason's absence shows only once the paper was found.
        std::optional<Experiment> node;
        // Only cite_paper fills the node and the reason; for the other tools both stay empty.
        // Reading the node here means a missing experiment_id fails before a lookup is started.
        if (name == labToolName::citePaper)
            node = lab.experiment(LabTools::string("experiment_id", arguments));
        // A reference into the arguments is enough, since paper builds its own cleaned copy before
        // it returns.
        const std::string& id = LabTools::string("paper_id", arguments);
        std::optional<std::string> reason;
        if (name == labToolName::citePaper)
            reason = LabTools::optionalString("reason", arguments);
        paper(id, [self, name, node, reason, done](Outcome<Paper> found) {
            // A download is a second wait, so it leaves here with its own completion. A failed
            // lookup does not take this branch: it falls through to the answering below, where
            // value() throws its error.
            if (name == labToolName::downloadPaper && found.succeeded()) {
                // The paper is copied for the download's completion, because `found` ends with
                // this handler.
                const Paper paper = found.value();
                self->files.download(paper, self->ending,
                                     [paper, done](Outcome<std::filesystem::path> file) {
                                         done(answering([&] {
                                             return ToolAnswer{"Downloaded " +
                                                               shown(paper).title + " to " +
                                                               file.value().string()};
                                         }));
                                     });
                return;
            }
            done(answering([&] {
                if (name == labToolName::citePaper && !reason)
                    throw LabError("missing_argument", "Pass reason.");
                // The empty reason can reach only the tools that do not read it, as cite_paper
                // without one has thrown above.
                return self->paperAnswer(name, found.value(), node, reason.value_or(""));
            }));
        });
    } catch (...) {
        // The error is thrown again inside answering so that an early failure reads just like a
        // late one. The lambda has to name its return type: it has no return statement, so the
        // type would otherwise be void.
        const std::exception_ptr error = std::current_exception();
        done(answering([&]() -> ToolAnswer { std::rethrow_exception(error); }));
    }
}

std::string PaperTools::searchText(const std::string& query, std::optional<std::int64_t> limit,
                                   const PaperPage& page) const
{
    if (page.papers.empty())
        return "No papers match \"" + query + "\".";
    // Read once for the whole page, then searched for each entry's "saved" mark.
    const std::vector<Paper> saved = store->projectPapers(lab.project.id);
    // The limit is clamped while still signed, so a negative one cannot turn into a huge size. A
    // limit of 100 gives 25, 0 or -3 gives 1, and none gives 10; a page of 7 papers then brings 10
    // down to 7.
    const size_t shown = std::min<size_t>(
        page.papers.size(),
        static_cast<size_t>(std::clamp<std::int64_t>(limit.value_or(10), 1, 25)));
    std::vector<std::string> entries;
    for (size_t i = 0; i < shown; ++i)
        entries.push_back(
            entryText(page.papers[i], i + 1, contains(saved, page.papers[i].id), {}));
    // The second number is the total the page reports, not the length of the page, so the agent
    // can see how much a narrower query would leave out.
    return std::to_string(shown) + " of " + std::to_string(page.total) +
           " papers matching \"" + query + "\":\n\n" + joined(entries, "\n\n");
}

// Answers the tools that are finished once their paper is known. Whatever is neither get_paper nor
// save_paper is taken as cite_paper and reads `node` unchecked, so a new tool that needs a paper
// must get its own branch before that point.
ToolAnswer PaperTools::paperAnswer(const std::string& name, const Paper& found,
                                   const std::optional<Experiment>& node,
                                   const std::string& reason) const
{
    const std::string& projectID = lab.project.id;
    if (name == labToolName::getPaper)
        return {paperText(found, contains(store->projectPapers(projectID), found.id),
                          files.keptPDF(found))};
    if (name == labToolName::savePaper) {
        // Checked first so that saving again writes nothing and the agent is told the paper was
        // already there.
        if (contains(store->projectPapers(projectID), found.id))
            return {shown(found).title + " is already saved to this project."};
        // The store gets the paper as it was found; only the sentence in the answer uses the
        // shortened title.
        store->savePaper(found, projectID);
        return {"Saved " + shown(found).title + " to this project."};
    }
    // cite_paper
    store->cite(found, node->id, trimmedWhitespace(reason));
    return {node->title + " cites " + shown(found).title + "."};
}

ToolAnswer PaperTools::libraryText() const
{
    const std::string& projectID = lab.project.id;
    const std::vector<Paper> papers = store->projectPapers(projectID);
    if (papers.empty())
        return {"No papers are saved to this project."};
    // One read brings the citations of all papers, keyed by paper id, instead of one read per
    // paper in the loop.
    const auto citing = store->citingExperiments();
    std::vector<std::string> entries;
    for (size_t i = 0; i < papers.size(); ++i) {
        std::vector<CitingExperiment> here;
        // A paper that nobody cites may have no entry in the map; it is then listed without "Cited
        // by" lines.
        if (auto it = citing.find(papers[i].id); it != citing.end()) {
            for (const CitingExperiment& node : it->second) {
                // The same paper can be cited from several projects, and only this project's nodes
                // belong in its list.
                if (node.projectID == projectID)
                    here.push_back(node);
            }
        }
        entries.push_back(entryText(papers[i], i + 1, true, here));
    }
    return {(papers.size() == 1 ? std::string("1 paper")
                                : std::to_string(papers.size()) + " papers") +
            " saved to this project:\n\n" + joined(entries, "\n\n")};
}

// Five names with a maximum of 3 give the first three, separated by commas, and " and 2 more". No
// names give an empty text, which joined then leaves out of an entry.
std::string PaperTools::authors(const std::vector<std::string>& names, std::size_t maximum)
{
    std::string text;
    for (size_t i = 0; i < std::min(names.size(), maximum); ++i)
        text += (i ? ", " : "") + names[i];
    if (names.size() > maximum)
        text += " and " + std::to_string(names.size() - maximum) + " more";
    return text;
}

// Gives at most `limit` characters as a reader counts them, cut back to the last space and ended
// with an ellipsis; a text that fits comes back unchanged. With a limit of 8, "hello world" is
// read as far as "hello wo" and becomes "hello…", while "abcdefghij" has no space and becomes
// "abcdefgh…".
std::string PaperTools::excerpt(const std::string& text, std::size_t limit)
{
    // Only the start of a long text is cut into characters: doing so for all of it would cost
    // many times the text's own size. No character of a real text takes 32 bytes.
    std::string_view head = text;
    // For a limit of 300 this is 9604 bytes. The 4 extra bytes make up for the character dropped
    // below, which takes at most 4 bytes in UTF-8.
    const std::size_t most = limit * 32 + 4;
    if (head.size() > most) {
        head = head.substr(0, most);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. They are taken off first and the
        // byte that began them after, so the window never ends in half a character.
        while (!head.empty() && (static_cast<unsigned char>(head.back()) & 0xC0) == 0x80)
            head.remove_suffix(1);
        if (!head.empty())
            head.remove_suffix(1); // the character it began may be cut
    }
    const std::vector<std::string_view> characters = graphemeClusters(head);
    // Few characters alone do not prove that the text fits: when the head was shortened, more text
    // follows and the ellipsis is still due.
    if (characters.size() <= limit && head.size() == text.size())
        return text;
    // In that case the head can hold fewer characters than the limit, and the loop must not run
    // past them.
    limit = std::min(limit, characters.size());
    std::string cut;
    size_t lastSpace = std::string::npos;
    for (size_t i = 0; i < limit; ++i) {
        // The position is taken in bytes of `cut` before the space is added, so the resize below
        // removes the space along with the unfinished word. A last word that ends exactly at the
        // limit goes too if a space stands before it.
        if (characters[i] == " ")
            lastSpace = cut.size();
        cut.append(characters[i]);
    }
    if (lastSpace != std::string::npos)
        cut.resize(lastSpace);
    return cut + "\u2026";
}

// A copy for answers only, with its texts limited in length. The abstract keeps its line breaks,
// because paperText prints it last, where they cannot be taken for another field; entryText
// flattens it itself.
Paper PaperTools::shown(const Paper& paper)
{
    Paper cut = paper;
    // The title, each name and the venue each stand on one line of an answer, within a line
    // of their own or among other parts: a line break or tab the service sent in one of them
    // would end that line early and leave the rest where it reads as another field or paper.
    cut.title = onOneLine(excerpt(paper.title, titleLength));
    // Only the first 20 names are ever shown; the rest are only counted.
    for (std::size_t i = 0; i < std::min<std::size_t>(cut.authors.size(), 20); ++i)
        cut.authors[i] = onOneLine(excerpt(cut.authors[i], 200));
    if (cut.venue)
        cut.venue = onOneLine(excerpt(*cut.venue, 200));
    // The table points into `cut`, so the loop shortens the copy in place, and a field that is
    // absent stays absent.
    const std::pair<std::optional<std::string>*, std::size_t> optional[] = {
        {&cut.doi, 2'000}, {&cut.pdfURL, 2'000}, {&cut.abstract, 20'000}};
    for (const auto& [text, limit] : optional) {
        if (*text)
            **text = excerpt(**text, limit);
    }
    cut.url = excerpt(paper.url, 2'000);
    return cut;
}

// One numbered entry of a list. A paper with five authors might give "1. W42 · Title (2017)", then
// an indented line with three names, " and 2 more", the venue and "12 citations", then the start
// of the abstract and one line for each citing node.
std::string PaperTools::entryText(const Paper& given, std::size_t number, bool saved,
                                  const std::vector<CitingExperiment>& citing)
{
    const Paper paper = shown(given);
    std::vector<std::string> lines;
    lines.push_back(std::to_string(number) + ". " + paper.id + " \u00b7 " + paper.title +
                    (paper.year ? " (" + std::to_string(*paper.year) + ")" : ""));
    // The parts that may be missing are passed as "", which joined skips, so no doubled dots
    // appear. The citation count is there even when it is 0.
    lines.push_back("   " + joined({authors(paper.authors, 3), paper.venue.value_or(""),
                                    std::to_string(paper.citations) + " citations",
                                    paper.pdfURL ? "open-access PDF" : "",
                                    saved ? "saved to this project" : ""},
                                   " \u00b7 "));
    // The abstract's start and the agent's reason are one line each of the entry, whatever
    // line breaks they hold.
    if (paper.abstract)
        lines.push_back("   " + onOneLine(excerpt(*paper.abstract, 300)));
    for (const CitingExperiment& node : citing)
        lines.push_back("   Cited by " + node.title + " (" + node.experimentID +
                        "): " + onOneLine(node.reason));
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// The full view of one paper, one labelled line per field. A missing year, venue, DOI or PDF
// leaves its line out, while a missing abstract is replaced by a sentence that says so.
std::string PaperTools::paperText(const Paper& given, bool saved,
                                  const std::optional<std::filesystem::path>& downloaded)
{
    const Paper paper = shown(given);
    // The 20 here matches shown, which shortens and flattens only the first 20 names; a larger
    // number would print names as the service sent them.
    std::vector<std::string> lines = {paper.title, "", "ID: " + paper.id,
                                      "Authors: " + authors(paper.authors, 20)};
    if (paper.year)
        lines.push_back("Year: " + std::to_string(*paper.year));
    if (paper.venue)
        lines.push_back("Venue: " + *paper.venue);
    lines.push_back("Citations: " + std::to_string(paper.citations));
    if (paper.doi)
        lines.push_back("DOI: " + *paper.doi);
    lines.push_back("Link: " + paper.url);
    if (paper.pdfURL)
        lines.push_back("PDF: " + *paper.pdfURL);
    if (downloaded)
        lines.push_back("Downloaded: " + downloaded->string());
    lines.push_back(std::string("Saved to this project: ") + (saved ? "yes" : "no"));
    lines.push_back("");
    lines.push_back(paper.abstract.value_or("OpenAlex has no abstract for this paper."));
    // Put together by hand because joined would drop the two empty lines that set off the title
    // and the abstract.
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

} // namespace tollin
