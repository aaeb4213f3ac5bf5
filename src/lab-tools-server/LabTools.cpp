/*
 * Answers the agent's tool calls by name and publishes the catalogue that describes those tools.
 * The two waits, wait_for_runs and ask_user, hold no thread: they read the store once per poll on
 * the shared timers and hand over their answer through a handler. The other tools run to the end
 * inside the call, one at a time behind a lock, and give their answer before it returns. Arguments
 * pass through a few shared readers that treat blank text as left out, and errors thrown on the
 * way become failure answers instead of leaving the call.
 */
#include "LabTools.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>

#include "LabToolNames.h"
#include "Text.h"
#include "Time.h"
#include "Timers.h"
#include "TollinSettings.h"

namespace tollin {

namespace {

// Pointers to the two static schema builders, so that makeCatalogue, which is not a member, can
// call them by their bare names.
constexpr auto property = &LabTools::property;
constexpr auto objectSchema = &LabTools::objectSchema;

// The schemas only inform the agent. The limits given here, such as 4 questions and 4 options, are
// checked again by questions() and question() when a call comes in, so a changed limit has to
// change in both places.
std::vector<LabTools::Tool> makeCatalogue()
{
    JSONValue option = objectSchema({{"label", property("string", "The choice, in a few words.")},
                                     {"description", property("string", "What picking it means.")}},
                                    {"label"});
    JSONValue questionItem = objectSchema(
        {{"question", property("string", "The question, ending in a question mark.")},
         {"detail", property("string", "One short line under the question: what the answer decides.")},
         {"options",
          JSONValue::object({{"type", "array"},
                             {"maxItems", 4},
                             {"description", "The choices. Leave out to ask for an answer in words."},
                             {"items", option}})},
         {"multi_select", property("boolean", "Whether more than one option may be picked.")}},
        {"question"});
    JSONValue questions = JSONValue::object({{"type", "array"},
                                             {"description", "The questions, in the order they are shown."},
                                             {"minItems", 1},
                                             {"maxItems", 4},
                                             {"items", questionItem}});
    // A tool listed here also needs its branch in call or answerNow, or calling it ends in
    // unknown_tool. The defaults and limits quoted in the descriptions (600 and 1800 seconds, 60
    // log lines) are separate literals in those two methods and must be kept equal by hand.
    return {
        {labToolName::experimentTree,
         "Lists the project's experiment tree: each node's id, title, branch, worktree, whether it "
         "is frozen, its runs and their results. Call it before creating or running anything.",
         objectSchema({}, {})},
        {labToolName::createExperiment,
         "Creates a node on a new git branch with its own worktree. Without parent_id it makes a "
         "baseline, which needs run_command. With parent_id it starts from the parent's branch and "
         "runs the parent's command. Make the node's change in the worktree it returns.",
         objectSchema(
             {{"title", property("string", "The idea the node tests, in a few words: \"LR 3e-5\".")},
              {"description", property("string", "The concrete change, and why.")},
              {"parent_id", property("string", "The node to start from. Leave out for a baseline.")},
              {"run_command",
               property("string", "Baseline only: the one shell command that trains or evaluates a "
                                  "node and writes its result to $VANDREL_RESULT_PATH.")}},
             {"title"})},
        {labToolName::setExperimentNotes,
         "Replaces a node's notes (markdown): what changed, what was observed, what it means.",
         objectSchema({{"experiment_id", property("string", "The node.")},
                       {"notes", property("string", "The whole notes.")}},
                      {"experiment_id", "notes"})},
        {labToolName::runExperiment,
         "Commits what is pending in the node's worktree and starts a run of that commit. Refused "
         "for a frozen node and for a node with a run in flight. Returns at once; use "
         "wait_for_runs to wait.",
         objectSchema({{"experiment_id", property("string", "The node to run.")}}, {"experiment_id"})},
        {labToolName::waitForRuns,
         "Waits until any run in flight in the project finishes, then lists the runs that "
         "finished. Answers at once when nothing is in flight. Call it again for the next one.",
         objectSchema({{"timeout_seconds",
                        property("integer", "How long to wait, up to 1800. 600 by default.")}},
                      {})},
        {labToolName::getRun,
         "Shows one run: its status, exit code, result, and the end of its log.",
         objectSchema({{"run", property("string", "The run's number (7) or id.")},
                       {"log_lines", property("integer", "How many lines of the log's end. 60 by default.")}},
                      {"run"})},
        {labToolName::cancelRun, "Stops a run and everything it started.",
         objectSchema({{"run", property("string", "The run's number or id.")}}, {"run"})},
        {labToolName::archiveExperiment,
         "Hides a node that led nowhere from the tree, or brings it back. Its branch and runs stay.",
         objectSchema({{"experiment_id", property("string", "The node.")},
                       {"archived", property("boolean", "False brings it back.")}},
                      {"experiment_id"})},
        {labToolName::askUser,
         "Asks the person one to four questions and waits for their answers. Each question offers "
         "up to four options, and the person can always answer in their own words instead. Ask "
         "only what the person alone can decide, not what reading the project would tell you.",
         objectSchema({{"questions", questions}}, {"questions"})},
    };
}

// The run argument of get_run and cancel_run: a number in decimal, else the text as sent.
std::string runReference(const JSONValue& arguments)
{
    // Numbers are tried first, so 7, "7", "+7" and "007" all become "7". Text that is not wholly a
    // number, such as "7a", falls through and is passed on unchanged.
    if (auto number = LabTools::integer("run", arguments))
        return std::to_string(*number);
    // Also the way out for a missing run argument: integer gives none, then this throws
    // missing_argument.
    return LabTools::string("run", arguments);
}

// Looked up for each run_experiment call, not kept in LabTools. Without a settings path the limit
// handed to startRun is 0.
std::int64_t runLimit(const std::optional<std::filesystem::path>& settings)
{
    if (!settings)
        return 0;
    return TollinSettings::contentsOf(*settings).maxRuns;
}

} // namespace

// A LabError is given with its code in front, as in "missing_argument: Pass run."; another
// exception gives only its what(). The cast needs the exception as it was thrown, so handlers must
// catch by reference: a copy into std::exception would lose the code.
std::string failureText(const std::exception& error)
{
    if (const auto* lab = dynamic_cast<const LabError*>(&error))
        return lab->code() + ": " + lab->message();
    return error.what();
}

// The true marks the answer as a failure. Answers built from text alone leave that field at its
// default.
ToolAnswer failureAnswer(const std::exception& error) { return {failureText(error), true}; }

JSONValue LabTools::property(const char* type, const char* description)
{
    return JSONValue::object({{"type", type}, {"description", description}});
}

// The list is taken by value so that the schemas can be moved out of it. A property name given
// twice keeps the later schema, and names in `required` are not checked against the properties.
JSONValue LabTools::objectSchema(std::vector<std::pair<std::string, JSONValue>> properties,
                                 std::vector<std::string> required)
{
    JSONValue::Object members;
    for (auto& [name, schema] : properties)
        members[name] = std::move(schema);
    return JSONValue::object({{"type", "object"},
                              {"properties", std::move(members)},
                              {"required", JSONValue::Array(required.begin(), required.end())}});
}

const std::vector<LabTools::Tool>& LabTools::tools()
{
    // Built on the first call and shared from then on. Initialization of a local static is
    // thread-safe, so first calls from several threads still build it once, and the returned
    // reference stays valid.
    static const std::vector<Tool> catalogue = makeCatalogue();
    return catalogue;
}

namespace {

// The argument's string when something is left of it after trimming, else none.
const std::string* presentString(const std::string& name, const JSONValue& arguments)
{
    // The result points into `arguments` and is not trimmed: " a " comes back with its spaces. A
    // blank string and a value of another type, such as the number 5, both count as absent.
    const JSONValue* member = arguments.member(name);
    const std::string* text = member ? member->asString() : nullptr;
    if (!text || trimmedWhere(*text, &isWhitespaceOrNewline).empty())
        return nullptr;
    return text;
}

} // namespace

// Returns a reference into `arguments`, which must outlive its use. A wrong type gives the same
// error as a missing value: a title of 5 answers "Pass title."
const std::string& LabTools::string(const std::string& name, const JSONValue& arguments)
{
    if (const std::string* value = presentString(name, arguments))
        return *value;
    throw LabError("missing_argument", "Pass " + name + ".");
}

// Gives a copy, so the result does not depend on `arguments` staying alive. Blank text reads as
// left out: a parent_id of " " reaches createExperiment as no parent.
std::optional<std::string> LabTools::optionalString(const std::string& name,
                                                    const JSONValue& arguments)
{
    const std::string* value = presentString(name, arguments);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Takes a JSON number or a number written as text, since agents send both. Absent, malformed and
// non-finite values all give none, so a caller using value_or falls back to its default without an
// error.
std::optional<std::int64_t> LabTools::integer(const std::string& name, const JSONValue& arguments)
{
    const JSONValue* member = arguments.member(name);
    if (!member)
        return std::nullopt;
    if (const double* number = member->asNumber()) {
        if (!std::isfinite(*number))
            return std::nullopt;
        // Fractions are cut toward zero: 7.9 gives 7 and -7.9 gives -7. The same fraction sent as
        // text, "7.9", is refused further down.
        return JSONValue(std::trunc(*number)).integerValue();
    }
    if (const std::string* text = member->asString()) {
        // One optional sign, then digits only. from_chars takes a '-' itself but no '+'.
        const char* begin = text->data();
        const char* end = begin + text->size();
        // Steps over the sign only to check that a digit follows it. Without that check "+-5"
        // would lose its plus below and then be read as -5.
        const char* digits = begin != end && (*begin == '+' || *begin == '-') ? begin + 1 : begin;
        if (digits == end || !std::isdigit(static_cast<unsigned char>(*digits)))
            return std::nullopt;
        if (*begin == '+')
            ++begin;
        std::int64_t value = 0;
        auto [last, error] = std::from_chars(begin, end, value);
        // Both tests are needed: the error catches a value beyond 64 bits, such as
        // "9223372036854775808", and `last` catches leftovers, as in "7x" or "7 ".
        if (error != std::errc() || last != end)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// `done` may run before this returns, as it does for the tools answered by answerNow, or later
// from a timer. A caller must not hold a lock here that `done` also takes.
void LabTools::call(const std::string& name, const JSONValue& arguments, AnswerHandler done) const
{
    if (name == labToolName::waitForRuns) {
        std::int64_t seconds = integer("timeout_seconds", arguments).value_or(600);
        // Out-of-range values are pulled in rather than refused: 0 and -5 become 1, and 5000
        // becomes 1800.
        seconds = std::clamp<std::int64_t>(seconds, 1, 1800);
        waitForRuns(std::chrono::seconds(seconds), std::move(done));
        return;
    }
    if (name == labToolName::askUser) {
        std::vector<Question> asked;
        try {
            asked = questions(arguments);
        } catch (const std::exception& error) {
            // Faulty questions are answered here, before anything is put on screen. Letting the
            // exception out would leave the caller without its answer.
            done(failureAnswer(error));
            return;
        }
        ask(std::move(asked), std::move(done));
        return;
    }
    done(answerNow(name, arguments));
}

// The blocking form: it holds the calling thread until the answer comes, which for a wait can be
// its whole timeout.
ToolAnswer LabTools::call(const std::string& name, const JSONValue& arguments) const
{
    // Shared with the handler, which may outlive the call that set it up. The handler can answer
    // only once, as a second set_value on a promise throws.
    auto answered = std::make_shared<std::promise<ToolAnswer>>();
    auto answer = answered->get_future();
    call(name, arguments, [answered](ToolAnswer a) { answered->set_value(std::move(a)); });
    return answer.get();
}

ToolAnswer LabTools::answerNow(const std::string& name, const JSONValue& arguments) const
{
    // Requests arrive on threads of their own, but the tree's checks and git work must run one
    // call at a time: two starts of one node would both pass the check for a run in flight and
    // commit in one worktree at once. The waits only read the store, so they stay free to sleep.
    static std::mutex work;
    // The mutex is static, so calls on different LabTools objects queue here as well. It is held
    // until the answer is built, and the check for the end of input comes after it because the
    // waiting itself can take long.
    std::lock_guard<std::mutex> oneAtATime(work);
    try {
        // A call that waited for its turn past the end of the input starts nothing: nobody will
        // read its answer, and the process is about to end.
        if (ending.isCancelled())
            throw CancelledError();
        if (name == labToolName::experimentTree) {
            // Done before the tree is read, so that whatever it changes already shows in the
            // answer.
            lab.reapStaleRuns();
            return {treeText()};
        }
        if (name == labToolName::createExperiment) {
            const std::string& title = string("title", arguments);
            const std::string description = optionalString("description", arguments).value_or("");
            const auto parent = optionalString("parent_id", arguments);
            const auto command = optionalString("run_command", arguments);
            Experiment node = lab.createExperiment(title, description, parent, command, conversation);
            return {"Created " + node.title + " (" + node.id + ") on " + node.branch + ".\n" +
                    "Worktree: " + lab.worktree(node).string() + "\n" +
                    "Run command: " + node.runCommand + "\n" +
                    "Make the change in the worktree, then call run_experiment."};
        }
        if (name == labToolName::setExperimentNotes) {
            const std::string& id = string("experiment_id", arguments);
            const std::string& notes = string("notes", arguments);
            lab.store->setExperimentNotes(lab.experiment(id).id, notes);
            return {"Notes saved."};
        }
        if (name == labToolName::runExperiment) {
            const std::int64_t limit = runLimit(settings);
            Run run = lab.startRun(string("experiment_id", arguments), limit);
            return {"Run " + std::to_string(run.number) + " started (" + run.id + ") at " +
                    run.commit.substr(0, 12) + ".\n" + "Log: " + run.logURL().string() + "\n" +
                    "Call wait_for_runs to wait for it."};
        }
        if (name == labToolName::getRun) {
            lab.reapStaleRuns();
            Run run = lab.findRun(runReference(arguments));
            // With 0 or fewer lines logTail reads nothing, and the log of a run whose folder
            // exists is shown as "(empty)".
            return {runText(run, integer("log_lines", arguments).value_or(60))};
        }
        if (name == labToolName::cancelRun) {
            // A run that has ended is left as it ended: the agent is told how it did, not that
            // a stop went out.
            const Run found = lab.findRun(runReference(arguments));
            if (isFinished(found.status))
                return {"Run " + std::to_string(found.number) +
                        " had already ended, so nothing was stopped.\n" + runLine(found)};
            Run run = lab.cancelRun(found.id);
            return {"Asked run " + std::to_string(run.number) + " to stop."};
        }
        if (name == labToolName::archiveExperiment) {
            const JSONValue* archived = arguments.member("archived");
            // Only an explicit false restores. Leaving the argument out, or sending null or the
            // text "false", archives the node.
            const bool restore = archived && archived->asBool() && !*archived->asBool();
            const std::string& id = string("experiment_id", arguments);
            lab.store->setExperimentArchived(lab.experiment(id).id, !restore);
            return {restore ? "Restored." : "Archived."};
        }
        // Caught just below like the other errors, so an unknown name becomes a failure answer and
        // not an exception for the caller.
        throw LabError("unknown_tool", "There is no tool " + name + ".");
    } catch (const std::exception& error) {
        return failureAnswer(error);
    }
}

namespace {

// One wait_for_runs between its reads of the run table.
struct RunWait {
    // A copy, so the wait does not depend on the LabTools object that started it.
    LabTools tools;
    // Ids of the runs in flight when the wait began, in number order. The list stays fixed: runs
    // started later are not watched, and the wait ends at the first round that finds one of these
    // finished.
    std::vector<std::string> noted;
    // On the clock of monotonicSeconds, so setting the system time neither shortens nor lengthens
    // the wait. `timeout` is kept beside it only for the message.
    double deadline;
    std::chrono::seconds timeout;
    LabTools::AnswerHandler done;
};

// Answers the wait, or reads again one poll later.
void nextRound(const std::shared_ptr<RunWait>& wait)
{
    // Tested before a round is scheduled, not when it fires. The last look can therefore come up
    // to about one poll after the deadline, and a run found finished then is still reported.
    if (monotonicSeconds() >= wait->deadline) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(wait->timeout.count()));
        wait->done({std::string("No run finished within ") + seconds + " seconds. " +
                    std::to_string(wait->noted.size()) + " still in flight."});
        return;
    }
    // The closure holds the shared pointer, and between polls it is what keeps the wait alive.
    auto round = [wait] {
        std::vector<std::string> lines;
        try {
            // A wait that outlives the server's input has nobody to answer.
            if (wait->tools.ending.isCancelled())
                throw CancelledError();
            // Before the reads, so that a run whose status it changes is noticed in this round and
            // not one poll later.
            wait->tools.lab.reapStaleRuns();
            // Only the noted runs are read again: a project keeps tens of thousands of finished
            // runs, and a wait looks every poll for as long as it lasts.
            for (const std::string& id : wait->noted) {
                std::optional<Run> run = wait->tools.lab.store->run(id);
                if (run && isFinished(run->status))
                    lines.push_back(wait->tools.runLine(*run));
            }
        } catch (const std::exception& error) {
            // The round runs from a timer, with no caller above it to catch. The return keeps
            // `done` from being called a second time.
            wait->done(failureAnswer(error));
            return;
        }
        if (lines.empty()) {
            // This does not deepen the stack: nextRound either answers or schedules another round,
            // then returns.
            nextRound(wait);
            return;
        }
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        // Each noted run adds at most one line, so this cannot go below zero. With three runs
        // noted and one finished, the answer ends in "2 still in flight."
        const std::size_t left = wait->noted.size() - lines.size();
        wait->done({text + std::to_string(left) + " still in flight."});
    };
    // Guards the scheduling alone, since the round answers its own errors. If no timer can be set,
    // no round will follow, so the failure has to be answered here.
    try {
        Timers::shared().after(wait->tools.poll, std::move(round));
    } catch (const std::exception& error) {
        wait->done(failureAnswer(error));
    }
}

} // namespace

void LabTools::waitForRuns(std::chrono::seconds timeout, AnswerHandler done) const
{
    std::vector<std::string> noted;
    try {
        // Comes before the active runs are listed, so that the list reflects what it changed.
        lab.reapStaleRuns();
        // The runs in flight alone, in the order of their numbers.
        std::vector<Run> active;
        // The store's list can hold runs of other projects, which must neither end this wait nor
        // be counted in it.
        for (Run& run : lab.store->activeRuns()) {
            if (run.projectID == lab.project.id)
                active.push_back(std::move(run));
        }
        // This order carries through `noted` to the answer, where finished runs are listed by
        // number and not by when they ended.
        std::stable_sort(active.begin(), active.end(),
                         [](const Run& a, const Run& b) { return a.number < b.number; });
        for (const Run& run : active)
            noted.push_back(run.id);
    } catch (const std::exception& error) {
        done(failureAnswer(error));
        return;
    }
    // With nothing noted no round could ever find a finished run, and the wait would last its
    // whole timeout.
    if (noted.empty()) {
        done({"Nothing is in flight."});
        return;
    }
    // The first look comes one poll from now: every noted run was in flight a moment ago.
    const double deadline = monotonicSeconds() + static_cast<double>(timeout.count());
    nextRound(std::make_shared<RunWait>(
        RunWait{*this, std::move(noted), deadline, timeout, std::move(done)}));
}

} // namespace tollin
