/*
 * Turns question sets and their answers into JSON text and back, and a status into a fixed word
 * and back. The writers build nlohmann values and dump them through json_fields. The readers look
 * up the same keys with the json_fields accessors, so a key has to change on both sides together.
 * A reader returns the whole list or nullopt, and never the part it managed to read.
 */
#include "AgentQuestions.h"

#include "JSONFields.h"
#include "Text.h"

namespace tollin {

namespace jf = json_fields;
using nlohmann::json;

bool Answer::isEmpty() const
{
    // Words of white space alone, such as "  ", count as no answer, while one chosen label is
    // enough even beside them.
    return chosen.empty() && (!other || trimmedWhitespace(*other).empty());
}

std::string_view statusText(AgentQuestions::Status status)
{
    switch (status) {
    case AgentQuestions::Status::open:
        return "open";
    case AgentQuestions::Status::answered:
        return "answered";
    case AgentQuestions::Status::dismissed:
        return "dismissed";
    case AgentQuestions::Status::withdrawn:
        return "withdrawn";
    }
    // Reached only by a value that is none of the enumerators. Without a default case, the
    // compiler can warn when a new enumerator has no word.
    return "open";
}

std::optional<AgentQuestions::Status> questionStatusFromText(std::string_view text)
{
    // The words come from statusText, so both directions agree. A new status must also be added to
    // this list, or its word reads back as nullopt. The match is exact: "Open" is not "open".
    for (auto status : {AgentQuestions::Status::open, AgentQuestions::Status::answered,
                        AgentQuestions::Status::dismissed, AgentQuestions::Status::withdrawn}) {
        if (statusText(status) == text)
            return status;
    }
    return std::nullopt;
}

std::string questionsJSON(const std::vector<Question>& questions)
{
    // nlohmann's objects keep their keys sorted, which makes the text canonical.
    json array = json::array();
    // Only object keys are sorted. Questions and options keep their order, so the same questions
    // in another order give a different text.
    for (const Question& question : questions) {
        json options = json::array();
        for (const Question::Option& option : question.options) {
            json object = {{"label", option.label}};
            if (option.description)
                object["description"] = *option.description;
            options.push_back(std::move(object));
        }
        json object = {{"question", question.question},
                       {"options", std::move(options)},
                       {"multiSelect", question.multiSelect}};
        // A detail that is present but empty is still written, so its text differs from that of a
        // question without one.
        if (question.detail)
            object["detail"] = *question.detail;
        array.push_back(std::move(object));
    }
    return jf::dump(array);
}

std::optional<std::vector<Question>> questionsFromJSON(std::string_view text)
{
    try {
        std::vector<Question> questions;
        for (const json& item : jf::parse(text, json::value_t::array)) {
            const json& object = jf::object(item);
            Question question;
            question.question = jf::string(jf::required(object, "question"));
            question.detail = jf::optionalString(object, "detail");
            for (const json& optionItem : jf::array(jf::required(object, "options"))) {
                const json& option = jf::object(optionItem);
                question.options.push_back({jf::string(jf::required(option, "label")),
                                            jf::optionalString(option, "description")});
            }
            question.multiSelect = jf::boolean(jf::required(object, "multiSelect"));
            questions.push_back(std::move(question));
        }
        return questions;
    } catch (const jf::Unreadable&) {
        // The list is local to the try block, so one unreadable item also drops the items read
        // before it. Other exceptions, such as a failed allocation, pass through to the caller.
        return std::nullopt;
    }
}

std::string answersJSON(const std::vector<Answer>& answers)
{
    json array = json::array();
    for (const Answer& answer : answers) {
        // "chosen" is written even when it is empty, because answersFromJSON requires the key; an
        // answer with neither labels nor words becomes an object holding just an empty "chosen"
        // array.
        json object = {{"chosen", answer.chosen}};
        if (answer.other)
            object["other"] = *answer.other;
        array.push_back(std::move(object));
    }
    return jf::dump(array);
}

std::optional<std::vector<Answer>> answersFromJSON(std::string_view text)
{
    try {
        std::vector<Answer> answers;
        for (const json& item : jf::parse(text, json::value_t::array)) {
            const json& object = jf::object(item);
            Answer answer;
            // Labels are read as plain strings without the questions at hand, so whether they name
            // real options is not decided here.
            for (const json& label : jf::array(jf::required(object, "chosen")))
                answer.chosen.push_back(jf::string(label));
            answer.other = jf::optionalString(object, "other");
            answers.push_back(std::move(answer));
        }
        return answers;
    } catch (const jf::Unreadable&) {
        return std::nullopt;
    }
}

} // namespace tollin
