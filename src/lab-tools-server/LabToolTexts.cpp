// The texts that describe the experiment tree and its runs to the agent.

#include "Files.h"
#include "LabTools.h"
#include "PaperTools.h"
#include "RunLog.h"
#include "Text.h"
#include "UTF8.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tollin {

namespace {

std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

// Splits at line feeds, keeping empty pieces. A carriage return and a line feed together are one
// character to a reader of the text, not a line feed, so such a pair does not split.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::string trimmedLineBreaks(const std::string& text)
{
    // Line breaks beyond ASCII are two or three bytes; compare by scalar at both ends.
    std::u32string scalars = utf8Scalars(text);
    size_t start = 0, end = scalars.size();
    while (start < end && isLineBreak(scalars[start]))
        ++start;
    while (end > start && isLineBreak(scalars[end - 1]))
        --end;
    std::string trimmed;
    for (size_t i = start; i < end; ++i)
        appendUTF8(trimmed, scalars[i]);
    return trimmed;
}

} // namespace

std::string LabTools::runLine(const Run& run) const
{
    std::string title = "?";
    try {
        title = lab.experiment(run.experimentID).title;
    } catch (const std::exception&) {
    }
    return runLine(run, title);
}

std::string LabTools::runLine(const Run& run, const std::string& title)
{
    std::string line = "run " + std::to_string(run.number) + " of " + title + ": " +
                       std::string(statusText(run.status));
    if (isFinished(run.status) && run.exitCode)
        line += " (exit " + std::to_string(*run.exitCode) + ")";
    if (run.result) {
        std::string flat = *run.result;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        line += " result " + flat;
    } else if (isFinished(run.status)) {
        line += " no result";
    }
    return line;
}

std::string LabTools::runText(const Run& run, std::int64_t logLines) const
{
    const std::string title = lab.experiment(run.experimentID).title;
    std::vector<std::string> lines = {
        "Run " + std::to_string(run.number) + " of " + title,
        "id: " + run.id,
        "status: " + std::string(statusText(run.status)),
        "commit: " + run.commit,
        "command: " + run.command,
    };
    if (run.exitCode)
        lines.push_back("exit code: " + std::to_string(*run.exitCode));
    lines.push_back("result: " + run.result.value_or("none"));
    lines.push_back("directory: " + run.directory.string());
    lines.push_back("log, last " + std::to_string(logLines) + " lines:");
    // A run folder deleted or moved while the command ran stops the run with exit code 143, as a
    // cancel does, and leaves nothing else to tell why.
    std::error_code error;
    if (std::filesystem::symlink_status(run.directory, error).type() ==
        std::filesystem::file_type::not_found) {
        lines.push_back("(none: the run folder is gone, deleted or moved, and the log with it)");
        return join(lines);
    }
    std::string tail = logTail(run.logURL(), std::max<std::int64_t>(logLines, 0));
    lines.push_back(tail.empty() ? "(empty)" : tail);
    return join(lines);
}

std::string LabTools::logTail(const std::filesystem::path& file, std::int64_t lines)
{
    if (lines < 1)
        return "";
    // Only a regular file has an end to read back from. The run's folder is the command's to
    // write: a log replaced by a link to a device such as /dev/zero would be read without end.
    int fd = openRegularFile(file);
    if (fd < 0)
        return "";
    off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0)
        length = 0;
    // n x 400 + 4096 bytes, and no more than that however long the file grows meanwhile.
    const std::int64_t window = std::min(lines, logLinesRead) * 400 + 4096;
    ::lseek(fd, static_cast<off_t>(length - std::min<std::int64_t>(window, length)), SEEK_SET);
    std::string bytes = readToEnd(fd, static_cast<std::size_t>(window));
    ::close(fd);
    if (bytes.size() > static_cast<std::size_t>(window))
        bytes.resize(static_cast<std::size_t>(window));

    std::string text = decodedUTF8(bytes);
    if (!text.empty() && text.back() == '\n' && !(text.size() > 1 && text[text.size() - 2] == '\r'))
        text.pop_back();
    std::vector<std::string> all = splitLines(text);
    if (static_cast<std::int64_t>(all.size()) > lines)
        all.erase(all.begin(), all.end() - lines);
    // Each line as a terminal shows it: a progress bar's latest state, not every redraw of it,
    // and no escape sequences. A line feed after a carriage return stays with it.
    for (std::string& line : all) {
        std::string shown;
        size_t start = 0;
        for (size_t end = line.find('\n'); end != std::string::npos; end = line.find('\n', start)) {
            shown += RunLog::shownText(std::string_view(line).substr(start, end - 1 - start));
            shown += "\r\n";
            start = end + 1;
        }
        shown += RunLog::shownText(std::string_view(line).substr(start));
        line = std::move(shown);
    }
    return trimmedLineBreaks(join(all));
}

std::string LabTools::treeText() const
{
    std::vector<Experiment> nodes;
    for (Experiment& node : lab.experiments()) {
        if (!node.archived)
            nodes.push_back(std::move(node));
    }
    if (nodes.empty())
        return "The tree is empty. Create a baseline with create_experiment and a run_command.";
    const std::vector<Run> runs = lab.runs();
    const std::vector<Citation> citations = lab.store->citations(lab.project.id);

    // Runs and citations by node, each in the order read. A tree of tens of thousands of nodes
    // and runs is gathered once here, not searched again for every node.
    std::unordered_map<std::string_view, std::vector<const Run*>> runsOf;
    for (const Run& run : runs)
        runsOf[run.experimentID].push_back(&run);
    std::unordered_map<std::string_view, std::vector<const Citation*>> citationsOf;
    for (const Citation& citation : citations)
        citationsOf[citation.experimentID].push_back(&citation);
    std::unordered_set<std::string_view> shown;
    for (const Experiment& node : nodes)
        shown.insert(node.id);

    // Children by parent id; "" stands for the root. A node whose parent is not shown stands at
    // the root.
    std::unordered_map<std::string_view, std::vector<const Experiment*>> children;
    for (const Experiment& node : nodes) {
        bool parentShown = node.parentID && shown.contains(*node.parentID);
        children[parentShown ? std::string_view(*node.parentID) : std::string_view()].push_back(
            &node);
    }
    const std::vector<const Run*> noRuns;
    const std::vector<const Citation*> noCitations;
    auto runsOfNode = [&](const std::string& id) -> const std::vector<const Run*>& {
        auto found = runsOf.find(id);
        return found == runsOf.end() ? noRuns : found->second;
    };
    auto citationsOfNode = [&](const std::string& id) -> const std::vector<const Citation*>& {
        auto found = citationsOf.find(id);
        return found == citationsOf.end() ? noCitations : found->second;
    };

    // Depth first, each node before its children. An agent may keep branching for as long as it
    // likes, so the walk keeps its place in a list of its own rather than on the call stack.
    struct Level {
        const std::vector<const Experiment*>* nodes;
        std::size_t next;
        std::string indent;
    };
    std::vector<Level> open;
    auto enter = [&](std::string_view key) {
        auto kids = children.find(key);
        if (kids != children.end())
            open.push_back({&kids->second, 0, std::string(open.size() * 2, ' ')});
    };
    std::vector<std::string> lines;
    enter(std::string_view());
    while (!open.empty()) {
        Level& level = open.back();
        if (level.next == level.nodes->size()) {
            open.pop_back();
            continue;
        }
        const Experiment* node = (*level.nodes)[level.next++];
        const std::string& indent = level.indent;
        const std::vector<const Run*>& nodeRuns = runsOfNode(node->id);
        const bool frozen = std::any_of(nodeRuns.begin(), nodeRuns.end(),
                                        [](const Run* run) { return run->hasResult(); });
        lines.push_back(indent + "- " + node->title + " [" + (frozen ? "frozen" : "provisional") +
                        "]" + (node->parentID ? "" : " baseline"));
        lines.push_back(indent + "  id: " + node->id);
        lines.push_back(indent + "  branch: " + node->branch);
        lines.push_back(indent + "  worktree: " + lab.worktree(*node).string());
        if (!node->parentID)
            lines.push_back(indent + "  run command: " + node->runCommand);
        if (!node->notes.empty()) {
            std::string first;
            for (const std::string& piece : splitLines(node->notes)) {
                if (!piece.empty()) {
                    first = piece;
                    break;
                }
            }
            lines.push_back(indent + "  notes: " + first);
        }
        for (const Run* run : nodeRuns)
            lines.push_back(indent + "  " + runLine(*run, node->title));
        // The paper's title is the search service's text and the reason the agent's: a line
        // break in either would end the citation's line early and leave the rest outside the
        // node's block.
        for (const Citation* citation : citationsOfNode(node->id))
            lines.push_back(
                indent + "  cites " + citation->paper.id + " " +
                onOneLine(PaperTools::excerpt(citation->paper.title, PaperTools::titleLength)) +
                ": " + onOneLine(citation->reason));
        // Last: a level added may move the one `indent` stands in.
        enter(node->id);
    }
    return join(lines);
}

} // namespace tollin
