#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollin {

struct Question {
    struct Option {
        std::string label;
        std::optional<std::string> description;
        bool operator==(const Option&) const = default;
    };

    std::string question;
    std::optional<std::string> detail;
    std::vector<Option> options;
    bool multiSelect = false;

    bool operator==(const Question&) const = default;
};

struct Answer {
    std::vector<std::string> chosen; // labels of the chosen options
    std::optional<std::string> other; // an answer in the person's own words

    // No option chosen and no words beyond white space.
    bool isEmpty() const;
    bool operator==(const Answer&) const = default;
};

// One set of questions that an agent asked.
struct AgentQuestions {
    enum class Status { open, answered, dismissed, withdrawn };

    std::string id;
    std::string conversationID;
    std::vector<Question> questions;
    std::optional<std::vector<Answer>> answers;
    Status status = Status::open;
    double askedAt = 0;

    bool operator==(const AgentQuestions&) const = default;
};

std::string_view statusText(AgentQuestions::Status status);
std::optional<AgentQuestions::Status> questionStatusFromText(std::string_view text);

// The questions JSON is canonical: compact, keys in ascending order, absent values left out, so
// equal questions always give the same text. Stored sets are found by comparing it.
std::string questionsJSON(const std::vector<Question>& questions);
std::optional<std::vector<Question>> questionsFromJSON(std::string_view text);

std::string answersJSON(const std::vector<Answer>& answers);
std::optional<std::vector<Answer>> answersFromJSON(std::string_view text);

} // namespace tollin
