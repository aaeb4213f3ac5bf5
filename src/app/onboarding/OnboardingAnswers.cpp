/*
 * Turns the introduction's answers into JSON for storage and for the lead request, and reads the
 * stored form back. Two tables pair each enum value with its text and serve both directions, so
 * writing and reading agree. Reading is all or nothing: one bad field rejects the whole record.
 * The remaining functions build the request's address and check the shape of an e-mail address;
 * nothing here keeps state between calls.
 */
#include "OnboardingAnswers.h"

#include "Text.h"
#include "UTF8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tollin {

namespace {

using nlohmann::json;

// These texts are in stored records: changing one makes decodedAnswers refuse records written with
// the old text. A new enum value needs a row here, or it is written as an empty text that cannot
// be read back.
constexpr std::array<std::pair<TrainingPlace, std::string_view>, 3> kPlaces = {{
    {TrainingPlace::mac, "mac"},
    {TrainingPlace::cloud, "cloud"},
    {TrainingPlace::ownGPUs, "own-gpus"},
}};

constexpr std::array<std::pair<Starter, std::string_view>, 4> kStarters = {{
    {Starter::piiRedactor, "pii-redactor"},
    {Starter::nanochat, "gpt2-nanochat"},
    {Starter::ticketRouter, "ticket-router"},
    {Starter::own, "own"},
}};

// The result points into the table's string literals, so it stays valid; a value without a row
// gives an empty view.
template <typename Case, size_t count>
std::string_view rawOf(const std::array<std::pair<Case, std::string_view>, count>& table,
                       Case value)
{
    for (const auto& [known, raw] : table)
        if (known == value)
            return raw;
    return {};
}

// The match is exact, including case: "Mac" finds nothing.
template <typename Case, size_t count>
std::optional<Case> caseOf(const std::array<std::pair<Case, std::string_view>, count>& table,
                           std::string_view raw)
{
    for (const auto& [known, text] : table)
        if (text == raw)
            return known;
    return std::nullopt;
}

// A text field that may be missing or null; nullopt in `ok` when it has another type.
std::optional<std::string> optionalText(const json& object, const char* key, bool& ok)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (!found->is_string()) {
        // The flag is only ever cleared here, so one flag can gather the result of several calls.
        ok = false;
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

std::string_view rawValue(TrainingPlace place)
{
    return rawOf(kPlaces, place);
}

std::string_view rawValue(Starter starter)
{
    return rawOf(kStarters, starter);
}

std::optional<TrainingPlace> trainingPlace(std::string_view raw)
{
    return caseOf(kPlaces, raw);
}

std::optional<Starter> starter(std::string_view raw)
{
    return caseOf(kStarters, raw);
}

std::string encodedAnswers(const OnboardingAnswers& answers)
{
    json object = json::object();
    if (answers.agent)
        object["agent"] = *answers.agent;
    json places = json::array();
    for (TrainingPlace place : answers.places)
        places.push_back(std::string(rawValue(place)));
    object["places"] = std::move(places);
    object["email"] = answers.email;
    if (answers.starter)
        object["starter"] = std::string(rawValue(*answers.starter));
    object["idea"] = answers.idea;
    // Invalid UTF-8 is written as the replacement character; the default handler would throw
    // instead.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<OnboardingAnswers> decodedAnswers(std::string_view bytes)
{
    // With exceptions off, malformed input gives a discarded value, which is not an object and so
    // fails the next check.
    json object = json::parse(bytes, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    auto places = object.find("places");
    auto email = object.find("email");
    auto idea = object.find("idea");
    if (places == object.end() || !places->is_array() || email == object.end() ||
        !email->is_string() || idea == object.end() || !idea->is_string())
        return std::nullopt;

    OnboardingAnswers answers;
    for (const json& place : *places) {
        std::optional<TrainingPlace> known =
            place.is_string() ? trainingPlace(place.get<std::string>()) : std::nullopt;
        if (!known)
            return std::nullopt;
        // Places listed twice merge in the set.
        answers.places.insert(*known);
    }
    bool ok = true;
    answers.agent = optionalText(object, "agent", ok);
    std::optional<std::string> starterText = optionalText(object, "starter", ok);
    // One check covers both optional fields: "agent": 5 fails here, while a null agent passes as
    // absent.
    if (!ok)
        return std::nullopt;
    if (starterText) {
        answers.starter = starter(*starterText);
        if (!answers.starter)
            return std::nullopt;
    }
    answers.email = email->get<std::string>();
    answers.idea = idea->get<std::string>();
    return answers;
}

std::string leadBody(const OnboardingAnswers& answers)
{
    constexpr size_t kIdeaCharacters = 500;
    json metadata = json::object();
    if (answers.agent)
        metadata["agent"] = *answers.agent;
    if (!answers.places.empty()) {
        std::vector<std::string> places;
        for (TrainingPlace place : answers.places)
            places.emplace_back(rawValue(place));
        // The set is ordered by enum, giving mac, cloud, own-gpus; sorting the texts gives cloud,
        // mac, own-gpus.
        std::sort(places.begin(), places.end());
        metadata["places"] = places;
    }
    if (answers.starter)
        metadata["starter"] = std::string(rawValue(*answers.starter));
    if (!answers.idea.empty()) {
        // Counting grapheme clusters rather than bytes keeps the cut from splitting an accented
        // letter or an emoji. The views point into answers.idea, which outlives them.
        const std::vector<std::string_view> characters = graphemeClusters(answers.idea);
        std::string idea;
        for (size_t i = 0; i < std::min(characters.size(), kIdeaCharacters); ++i)
            idea += characters[i];
        metadata["idea"] = idea;
    }
    // With nothing optional given, "metadata" is still sent, as an empty object.
    json body = {{"email", answers.email}, {"source", "tollin"}, {"metadata", metadata}};
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string leadsAddress(std::string_view base)
{
    const size_t authority = base.find("//");
    // Without "//" the path starts after the first colon; with no colon either, npos + 1 wraps to
    // 0, the start of the text.
    const size_t pathStart = authority == std::string_view::npos
                                 ? base.find(':') + 1
                                 : base.find_first_of("/?#", authority + 2);
    const size_t rest = pathStart == std::string_view::npos ? std::string_view::npos
                                                            : base.find_first_of("?#", pathStart);
    std::string address(base.substr(0, rest));
    // Trailing slashes go so that the appended path does not begin with a double one; when there
    // is a path, the trimming stops where it starts.
    while (!address.empty() && address.back() == '/' &&
           (pathStart == std::string_view::npos || address.size() > pathStart))
        address.pop_back();
    address += "/api/leads";
    if (rest != std::string_view::npos)
        address += base.substr(rest);
    return address;
}

bool looksLikeEmail(std::string_view text)
{
    const std::u32string scalars = utf8Scalars(text);
    if (std::any_of(scalars.begin(), scalars.end(), isWhitespaceOrNewline) ||
        std::count(scalars.begin(), scalars.end(), U'@') != 1)
        return false;
    const size_t at = scalars.find(U'@');
    const std::u32string_view domain = std::u32string_view(scalars).substr(at + 1);
    if (at == 0 || domain.size() < 3)
        return false;
    // A dot with at least one character on either side within the domain.
    return domain.substr(1, domain.size() - 2).find(U'.') != std::u32string_view::npos;
}

} // namespace tollin
