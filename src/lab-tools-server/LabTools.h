#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AgentQuestions.h"
#include "Cancellation.h"
#include "JSONValue.h"
#include "Lab.h"

namespace tollin {

// What a tool gives back: its text, and whether the text reports a failure.
struct ToolAnswer {
    std::string text;
    bool isError = false;
    bool operator==(const ToolAnswer&) const = default;
};

// The nine experiment tools of the MCP server. A plain value: every call reads the database
// afresh and nothing changes between calls.
struct LabTools {
    struct Tool {
        std::string name;
        std::string description;
        JSONValue schema;
    };

    Lab lab;
    std::optional<std::string> conversation; // the conversation this server serves
    std::optional<std::filesystem::path> settings;
    std::chrono::milliseconds poll{1000};
    std::chrono::milliseconds questionWait{600'000};
    // Raised when the server's input ends: a change still queued behind another gives up.
    CancelToken ending{};

    // The catalogue, in the order tools/list shows it; built once.
    static const std::vector<Tool>& tools();

    // The schema builder both tool families use: an argument of a JSON type with its
    // description, and an object of such arguments with the names that must be given, in order.
    static JSONValue property(const char* type, const char* description);
    static JSONValue objectSchema(std::vector<std::pair<std::string, JSONValue>> properties,
                                  std::vector<std::string> required);

    // Called exactly once with a tool's answer.
    using AnswerHandler = std::function<void(ToolAnswer)>;

    // Runs one tool and hands its answer on; never throws: a failure is the answer's text, with
    // the error flag set. The arguments are read before it returns. A tool that waits
    // (wait_for_runs, ask_user) holds no thread meanwhile: its reads of the store run on the
    // process's timers, and the answer comes from there.
    void call(const std::string& name, const JSONValue& arguments, AnswerHandler done) const;
    // The same, waiting for the answer; for tests and callers that have a thread to spare.
    ToolAnswer call(const std::string& name, const JSONValue& arguments) const;

    // Argument readers. A string counts when something is left after trimming white space, and
    // is then used untrimmed; `string` throws "missing_argument" ("Pass <name>.") otherwise. It
    // gives the string where it lies in the arguments: an argument may be as long as the
    // request, and is copied only where it is kept.
    static const std::string& string(const std::string& name, const JSONValue& arguments);
    static std::optional<std::string> optionalString(const std::string& name,
                                                     const JSONValue& arguments);
    // A JSON number (the fraction dropped) or a string of an optional sign and digits.
    static std::optional<std::int64_t> integer(const std::string& name,
                                               const JSONValue& arguments);

    // The answer texts.
    std::string treeText() const;
    std::string runText(const Run& run, std::int64_t logLines) const;
    std::string runLine(const Run& run) const;
    // The same line with the title of the run's node already known.
    static std::string runLine(const Run& run, const std::string& title);
    // The last lines of a log, from a window of lines x 400 + 4096 bytes at its end. The window
    // is never wider than that of `logLinesRead` lines, the most the run pane keeps in view, so
    // an agent that asks for a billion lines, or a log of one endless line, gets a tail of at
    // most about 785 KiB rather than the whole file. Each line is as RunLog::shownText gives it.
    static constexpr std::int64_t logLinesRead = 2000;
    static std::string logTail(const std::filesystem::path& file, std::int64_t lines);
    void waitForRuns(std::chrono::seconds timeout, AnswerHandler done) const;

    // ask_user.
    static std::vector<Question> questions(const JSONValue& arguments);
    static Question question(const JSONValue& element);
    void ask(std::vector<Question> questions, AnswerHandler done) const;
    static std::vector<std::string> answerText(std::size_t position, const std::string& question,
                                               const Answer& answer);

private:
    // The tools that answer at once.
    ToolAnswer answerNow(const std::string& name, const JSONValue& arguments) const;
};

// The text of a failure: a LabError as "<code>: <message>", anything else as its own
// description. Built from the error's strings, never from what(), whose C string would end at
// the first NUL that an argument carried into the message.
std::string failureText(const std::exception& error);

// The answer of a failed tool: its failure text, with the error flag set.
ToolAnswer failureAnswer(const std::exception& error);

} // namespace tollin
