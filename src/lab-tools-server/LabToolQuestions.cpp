// ask_user: questions put to the person through the question table.

#include "LabTools.h"
#include "Text.h"
#include "Time.h"
#include "Timers.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace tollin {

std::vector<Question> LabTools::questions(const JSONValue& arguments)
{
    const JSONValue* member = arguments.member("questions");
    const JSONValue::Array* elements = member ? member->asArray() : nullptr;
    if (!elements || elements->empty())
        throw LabError("missing_argument", "Pass questions: one to 4 of them.");
    if (elements->size() > 4)
        throw LabError("too_many_questions", "Ask at most 4 questions at once. Ask the rest after.");
    std::vector<Question> questions;
    for (const JSONValue& element : *elements)
        questions.push_back(question(element));
    return questions;
}

Question LabTools::question(const JSONValue& element)
{
    Question question;
    question.question = string("question", element);
    const JSONValue* options = element.member("options");
    if (options && !options->isNull()) {
        const JSONValue::Array* list = options->asArray();
        if (!list)
            throw LabError("invalid_options", "options is a list of {label, description}.");
        for (const JSONValue& option : *list)
            question.options.push_back({string("label", option), optionalString("description", option)});
        if (question.options.size() > 4)
            throw LabError("too_many_options",
                           "\"" + question.question + "\" has " +
                               std::to_string(question.options.size()) +
                               " options. Offer at most 4; the person can always answer in their "
                               "own words.");
        std::set<std::string> labels;
        for (const Question::Option& option : question.options) {
            if (!labels.insert(option.label).second)
                throw LabError("duplicate_options",
                               "\"" + question.question + "\" offers the same label twice.");
        }
    }
    question.detail = optionalString("detail", element);
    const JSONValue* multi = element.member("multi_select");
    question.multiSelect = multi && multi->asBool() && *multi->asBool();
    return question;
}

std::vector<std::string> LabTools::answerText(std::size_t position, const std::string& question,
                                              const Answer& answer)
{
    std::vector<std::string> lines = {std::to_string(position + 1) + ". " + question};
    if (!answer.chosen.empty()) {
        std::string chosen;
        for (size_t i = 0; i < answer.chosen.size(); ++i)
            chosen += (i ? "; " : "") + answer.chosen[i];
        lines.push_back("   Chose: " + chosen);
    }
    if (answer.other) {
        std::string words = trimmedWhitespace(*answer.other);
        if (!words.empty())
            lines.push_back("   In their words: " + words);
    }
    return lines;
}

namespace {

const char* const kNoAnswer = "No answer yet. The questions are still on screen. Call ask_user "
                              "again with the same questions to keep waiting.";

// The set a wait gave up on while it was open, by conversation, with its questions. The agent is
// told to ask the same questions again to keep waiting, so what the person does with the set in
// between answers that next ask: a new set would lose it. An ask of other questions lets it go.
struct LeftSet {
    std::string questions; // questionsJSON
    std::string set;
};
std::mutex g_leftLock;
std::map<std::string, LeftSet> g_left;

void forgetLeft(const std::string& conversation, const std::string& set)
{
    std::lock_guard lock(g_leftLock);
    if (auto it = g_left.find(conversation); it != g_left.end() && it->second.set == set)
        g_left.erase(it);
}

// One ask_user between its reads of the question set.
struct QuestionWait {
    LabTools tools;
    std::vector<Question> questions;
    std::string conversation;
    std::string questionsText;
    std::string set;
    double deadline;
    LabTools::AnswerHandler done;
};

// The answer for the set as it stands, or none while it is open. A set still open when the wait
// is over is remembered for the next ask of the same questions.
std::optional<std::string> answerFor(const QuestionWait& wait)
{
    auto set = wait.tools.lab.store->questions(wait.set);
    const bool open = set && set->status == AgentQuestions::Status::open;
    if (open && monotonicSeconds() < wait.deadline)
        return std::nullopt;
    if (open) {
        std::lock_guard lock(g_leftLock);
        g_left[wait.conversation] = {wait.questionsText, wait.set};
    } else {
        forgetLeft(wait.conversation, wait.set);
    }
    if (!set || open)
        return kNoAnswer;
    switch (set->status) {
    case AgentQuestions::Status::open:
        return kNoAnswer;
    case AgentQuestions::Status::dismissed:
        return "The person closed the questions without answering. Decide yourself, and say "
               "what you assumed.";
    case AgentQuestions::Status::withdrawn:
        return "The questions were withdrawn before an answer: the turn ended.";
    case AgentQuestions::Status::answered:
        break;
    }
    std::string text;
    const std::vector<Answer> answers = set->answers.value_or(std::vector<Answer>{});
    for (size_t i = 0; i < std::min(wait.questions.size(), answers.size()); ++i) {
        for (const std::string& line :
             LabTools::answerText(i, wait.questions[i].question, answers[i]))
            text += (text.empty() ? "" : "\n") + line;
    }
    return text;
}

// The set a wait gave up on for these questions, while it is open or was answered or dismissed
// since; a withdrawn one was taken off screen with its turn, and is asked anew.
std::optional<std::string> leftSet(ProjectStore& store, const std::string& conversation,
                                   const std::string& questions)
{
    std::string id;
    {
        std::lock_guard lock(g_leftLock);
        auto it = g_left.find(conversation);
        if (it == g_left.end())
            return std::nullopt;
        if (it->second.questions != questions) {
            g_left.erase(it);
            return std::nullopt;
        }
        id = it->second.set;
    }
    auto set = store.questions(id);
    if (set && set->status != AgentQuestions::Status::withdrawn)
        return id;
    forgetLeft(conversation, id);
    return std::nullopt;
}

// Reads the set now; while it is open, again one poll later on the timers.
void pollQuestions(const std::shared_ptr<QuestionWait>& wait)
{
    try {
        if (wait->tools.ending.isCancelled())
            throw CancelledError();
        if (auto answer = answerFor(*wait)) {
            wait->done({std::move(*answer)});
            return;
        }
        Timers::shared().after(wait->tools.poll, [wait] { pollQuestions(wait); });
    } catch (const std::exception& error) {
        // The set stays open and on screen.
        wait->done(failureAnswer(error));
    }
}

} // namespace

void LabTools::ask(std::vector<Question> questions, AnswerHandler done) const
{
    std::string set, asked;
    try {
        if (!conversation)
            throw LabError("no_conversation",
                           "Nobody is there to answer: this server serves no conversation.");
        asked = questionsJSON(questions);
        if (auto left = leftSet(*lab.store, *conversation, asked))
            set = *left;
        else
            set = lab.store->askQuestions(questions, *conversation).id;
    } catch (const std::exception& error) {
        done(failureAnswer(error));
        return;
    }
    const double deadline =
        monotonicSeconds() + std::chrono::duration<double>(questionWait).count();
    pollQuestions(std::make_shared<QuestionWait>(
        QuestionWait{*this, std::move(questions), *conversation, std::move(asked), std::move(set),
                     deadline, std::move(done)}));
}

} // namespace tollin
