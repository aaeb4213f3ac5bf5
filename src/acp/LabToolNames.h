#pragma once

#include <array>
#include <string_view>

namespace tollin {

// The names of the tools that `tollin-tools mcp` serves. The server lists and dispatches them by
// these names and the application finds them again in the titles of agents' tool calls, so both
// take them from here; both link the agent client, the one library they share that knows agents.
namespace labToolName {
// The experiment tools.
inline constexpr const char* experimentTree = "experiment_tree";
inline constexpr const char* createExperiment = "create_experiment";
inline constexpr const char* setExperimentNotes = "set_experiment_notes";
inline constexpr const char* runExperiment = "run_experiment";
inline constexpr const char* waitForRuns = "wait_for_runs";
inline constexpr const char* getRun = "get_run";
inline constexpr const char* cancelRun = "cancel_run";
inline constexpr const char* archiveExperiment = "archive_experiment";
inline constexpr const char* askUser = "ask_user";
// The paper tools.
inline constexpr const char* searchPapers = "search_papers";
inline constexpr const char* getPaper = "get_paper";
inline constexpr const char* savePaper = "save_paper";
inline constexpr const char* citePaper = "cite_paper";
inline constexpr const char* listLibrary = "list_library";
inline constexpr const char* downloadPaper = "download_paper";
} // namespace labToolName

// All fifteen, in the order of the server's catalogue.
inline constexpr std::array<std::string_view, 15> kLabToolNames = {
    labToolName::experimentTree, labToolName::createExperiment,  labToolName::setExperimentNotes,
    labToolName::runExperiment,  labToolName::waitForRuns,       labToolName::getRun,
    labToolName::cancelRun,      labToolName::archiveExperiment, labToolName::askUser,
    labToolName::searchPapers,   labToolName::getPaper,          labToolName::savePaper,
    labToolName::citePaper,      labToolName::listLibrary,       labToolName::downloadPaper};

} // namespace tollin
