/*
 * Turns a tool call's raw title into one short line. title swaps a known lab tool's name for its
 * wording, joins continued shell lines, then keeps the first line with text and counts the others.
 * For a name that is not a lab tool's, labTool gives nothing and displayName the name itself.
 */
#include "ToolTitle.h"

#include "LabToolNames.h"
#include "Text.h"

#include <array>
#include <utility>
#include <vector>

namespace tollin {

namespace {

// A tool's bare name, without one of these in front, is not recognised.
constexpr std::array<std::string_view, 4> kPrefixes = {"mcp__tollin__", "tollin_", "tollin/",
                                                       "tollin."};

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTitles = {{
    {labToolName::experimentTree, "Read the experiment tree"},
    {labToolName::createExperiment, "Create an experiment"},
    {labToolName::setExperimentNotes, "Write experiment notes"},
    {labToolName::runExperiment, "Run an experiment"},
    {labToolName::waitForRuns, "Wait for runs"},
    {labToolName::getRun, "Read a run"},
    {labToolName::cancelRun, "Cancel a run"},
    {labToolName::archiveExperiment, "Archive an experiment"},
    {labToolName::askUser, "Ask you"},
    {labToolName::searchPapers, "Search papers"},
    {labToolName::getPaper, "Read a paper's details"},
    {labToolName::savePaper, "Save a paper to the Library"},
    {labToolName::citePaper, "Cite a paper"},
    {labToolName::listLibrary, "Read the Library"},
    {labToolName::downloadPaper, "Download a paper"},
}};
// Stops the build when a name is added to the other list without a title here. It compares only
// the counts, not the names.
static_assert(kTitles.size() == kLabToolNames.size());

std::optional<std::string_view> titleOfTool(std::string_view tool)
{
    for (const auto& [name, title] : kTitles)
        if (name == tool)
            return title;
    return std::nullopt;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Every `[ \t]*\\\r?\n[ \t]*` replaced by one space, left to right: a shell command's continued
// lines become one.
std::string joinedContinuations(std::string_view text)
{
    std::string joined;
    joined.reserve(text.size());
    std::size_t kept = 0; // what a later match may not take back: an earlier match's space
    for (std::size_t i = 0; i < text.size();) {
        // Zero stands for no continuation here, as a found one ends at index 2 or later.
        std::size_t afterBreak = 0;
        if (text[i] == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                afterBreak = i + 2;
            else if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n')
                afterBreak = i + 3;
        }
        if (!afterBreak) {
            joined += text[i++];
            continue;
        }
        // The blanks before the backslash are already copied, so they are taken back: two spaces,
        // a backslash, a line feed and two more spaces become one space. Two continuations in a
        // row leave two spaces.
        while (joined.size() > kept && isBlank(joined.back()))
            joined.pop_back();
        joined += ' ';
        kept = joined.size();
        for (i = afterBreak; i < text.size() && isBlank(text[i]); ++i) {
        }
    }
    return joined;
}

// The length of the line break at the start of the text: LF, CR, CR LF, VT, FF, NEL, LS, PS.
std::size_t lineBreakAt(std::string_view text)
{
    if (text.empty())
        return 0;
    switch (text[0]) {
    case '\r':
        return text.size() > 1 && text[1] == '\n' ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
        return 1;
    default:
        break;
    }
    // These breaks take several bytes in UTF-8, so they are matched as whole sequences.
    if (text.starts_with("\xC2\x85"))
        return 2;
    if (text.starts_with("\xE2\x80\xA8") || text.starts_with("\xE2\x80\xA9"))
        return 3;
    return 0;
}

} // namespace

std::optional<std::string> ToolTitle::labTool(std::string_view name)
{
    for (std::string_view prefix : kPrefixes) {
        if (!name.starts_with(prefix))
            continue;
        // A matching prefix with an unknown tool after it does not end the search; the other
        // prefixes are still tried.
        if (auto title = titleOfTool(name.substr(prefix.size())))
            return std::string(*title);
    }
    return std::nullopt;
}

std::string ToolTitle::displayName(std::string_view name)
{
    return labTool(name).value_or(std::string(name));
}

std::string ToolTitle::title(std::string_view title)
{
    // The lookup sees the whole title, so a lab tool's name followed by other text stays as it is.
    // The string must outlive the views into it below.
    const std::string joined = joinedContinuations(displayName(title));
    std::string_view rest = joined;
    std::string_view first;
    std::size_t lines = 0;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !lineBreakAt(rest.substr(end)))
            ++end;
        std::string_view line = trimmedWhere(rest.substr(0, end), isSpaceSeparatorOrTab);
        // The count goes up only for lines with text, since the left side is tested first; blank
        // lines are left out of it.
        if (!line.empty() && lines++ == 0)
            first = line;
        rest.remove_prefix(end);
        // At the end of the text this removes nothing, and the loop stops.
        rest.remove_prefix(lineBreakAt(rest));
    }
    // An empty or all-blank title comes back without trimming.
    if (lines == 0)
        return joined;
    std::string shown(first);
    // Lines "a", "", "b" and "c" count as three and show as "a · 2 more lines".
    if (lines == 2)
        shown += " \u00B7 1 more line";
    else if (lines > 2)
        shown += " \u00B7 " + std::to_string(lines - 1) + " more lines";
    return shown;
}

} // namespace tollin
