#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LabTools.h"
#include "OpenAlex.h"
#include "PaperFiles.h"

namespace tollin {

// The six literature tools of the MCP server: search OpenAlex, show, save and cite papers, list
// the project's papers, and download a PDF.
struct PaperTools {
    std::shared_ptr<ProjectStore> store;
    std::shared_ptr<const PaperSearch> search;
    PaperFiles files;
    Lab lab;
    // Raised when the server's input ends: searches and downloads give up, and a download
    // removes what it wrote.
    CancelToken ending{};

    static const std::vector<LabTools::Tool>& tools();
    static const std::set<std::string>& names();

    // Runs one tool and hands its answer on; never throws: a failure is the answer's text, with
    // the error flag set. The arguments are read before it returns. A tool that asks the network
    // holds no thread meanwhile: the network's completion answers (see HTTPClient), and the call
    // keeps its own copy of the tools, so the caller may go first.
    void call(const std::string& name, const JSONValue& arguments,
              LabTools::AnswerHandler done) const;
    // The same, waiting for the answer; for tests and callers that have a thread to spare.
    ToolAnswer call(const std::string& name, const JSONValue& arguments) const;

    // The paper with that id (a pasted work link works too): from the library when it is there,
    // else from the search service. Fails with "paper_not_found".
    void paper(const std::string& id, OutcomeHandler<Paper> done) const;

    static std::string entryText(const Paper& paper, std::size_t number, bool saved,
                                 const std::vector<CitingExperiment>& citing);
    static std::string paperText(const Paper& paper, bool saved,
                                 const std::optional<std::filesystem::path>& downloaded);
    static std::string authors(const std::vector<std::string>& names, std::size_t maximum);
    // The text, or its first `limit` characters cut back to a space, with "…".
    static std::string excerpt(const std::string& text, std::size_t limit);
    // The paper with every text that the service gave cut to a length fit for an answer: a
    // title of 300 characters, names and a venue of 200, links of 2,000, an abstract of 20,000
    // characters. A real paper's texts are shorter; what the service may send is not.
    static Paper shown(const Paper& paper);
    // The characters of a title that an answer tells at the most, wherever it tells it.
    static constexpr std::size_t titleLength = 300;

private:
    std::string searchText(const std::string& query, std::optional<std::int64_t> limit,
                           const PaperPage& page) const;
    // The answers of the tools that need a paper, once it is found.
    ToolAnswer paperAnswer(const std::string& name, const Paper& found,
                           const std::optional<Experiment>& node,
                           const std::string& reason) const;
    ToolAnswer libraryText() const;
};

} // namespace tollin
