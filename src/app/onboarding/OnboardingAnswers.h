#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tollin {

// Where the person trains models; the raw value is the form in storage and in the lead.
enum class TrainingPlace { mac, cloud, ownGPUs };

// The starting project chosen at the introduction's last step.
enum class Starter { piiRedactor, nanochat, ticketRouter, own };

std::string_view rawValue(TrainingPlace place);
std::string_view rawValue(Starter starter);
std::optional<TrainingPlace> trainingPlace(std::string_view raw);
std::optional<Starter> starter(std::string_view raw);

// The introduction's answers. A new value is the empty default: no agent, no places, no
// address, no starter and no idea. Places compare as a set.
struct OnboardingAnswers {
    std::optional<std::string> agent;
    std::set<TrainingPlace> places;
    std::string email;
    std::optional<Starter> starter;
    std::string idea;

    bool isEmptyDefault() const { return *this == OnboardingAnswers(); }
    bool operator==(const OnboardingAnswers&) const = default;
};

// The stored form: one compact JSON object with "places", "email" and "idea" always and "agent"
// and "starter" only when present.
std::string encodedAnswers(const OnboardingAnswers& answers);
// None when the bytes are not that form: not JSON, a required key missing, a value of the wrong
// type, a place or starter outside their lists. Other keys are ignored; null counts as absent for
// "agent" and "starter".
std::optional<OnboardingAnswers> decodedAnswers(std::string_view bytes);

// The body of the lead request: the stored address, the source "tollin" and, in "metadata", the
// agent, the places (sorted by their raw values), the starter and the first 500 characters of the
// idea, each only when given.
std::string leadBody(const OnboardingAnswers& answers);

// Where the lead goes: the base address with "api/leads" appended to its path, before any query
// or fragment it holds.
std::string leadsAddress(std::string_view base);

// Whether the whole text is one or more characters that are neither "@" nor white space, an "@",
// and then such characters around at least one "." that neither begins nor ends them. The text is
// not trimmed.
bool looksLikeEmail(std::string_view text);

} // namespace tollin
