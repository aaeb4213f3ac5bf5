/*
 * Pins the text forms that onboarding answers take: the JSON that encodedAnswers writes and
 * decodedAnswers reads back, the body and address of a lead, and what passes for an email address.
 * The tests share no state beyond the helper that builds an answers value. Most are tables run in
 * a loop, where EXPECT rather than ASSERT lets the later rows run after a mismatch, and the
 * streamed text or trace names the row that failed.
 */
#include "OnboardingAnswers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tollin {
namespace {

using nlohmann::json;

// The braces fill the fields by position, so the parameter order must follow that of
// OnboardingAnswers. The email and the idea are both strings: swapping them would still compile.
OnboardingAnswers answers(std::optional<std::string> agent, std::set<TrainingPlace> places,
                          std::string email, std::optional<Starter> starter, std::string idea)
{
    return {std::move(agent), std::move(places), std::move(email), starter, std::move(idea)};
}

TEST(OnboardingAnswers, StoredFormRoundTripsWithOnlyThePresentOptionalKeys)
{
    // The rows cover both optionals absent, both present, text that JSON must escape (quotes and a
    // line break), characters beyond ASCII including one outside the basic plane, and the default
    // value.
    const OnboardingAnswers cases[] = {
        answers(std::nullopt, {TrainingPlace::ownGPUs, TrainingPlace::mac}, "ada@example.org",
                std::nullopt, ""),
        answers("Codex", {}, "", Starter::nanochat, "a \"quoted\" idea\nwith a line"),
        answers("Claude Code", {TrainingPlace::cloud}, "", Starter::own, "caf\u00e9 \U0001F9EA"),
        OnboardingAnswers(),
    };
    for (const OnboardingAnswers& given : cases) {
        const std::string stored = encodedAnswers(given);
        SCOPED_TRACE(stored);
        // Parsing throws on malformed text, which ends this test at once instead of moving on to
        // the next row.
        const json object = json::parse(stored);
        EXPECT_EQ(object.contains("agent"), given.agent.has_value());
        EXPECT_EQ(object.contains("starter"), given.starter.has_value());
        EXPECT_TRUE(object.at("places").is_array());
        EXPECT_TRUE(object.at("email").is_string());
        EXPECT_TRUE(object.at("idea").is_string());
        // The library's dump sorts the keys and leaves non-ASCII text as UTF-8, so this equality
        // also fixes key order and escaping, not just spacing.
        EXPECT_EQ(object.dump(), stored); // compact: no added white space
        EXPECT_EQ(decodedAnswers(stored), given);
    }
    // The spelling of two places is checked by search, so their order in the stored array stays
    // free here.
    const std::string twoPlaces = encodedAnswers(cases[0]);
    const json places = json::parse(twoPlaces).at("places");
    EXPECT_EQ(places.size(), 2u);
    EXPECT_NE(std::find(places.begin(), places.end(), "own-gpus"), places.end());
    EXPECT_NE(std::find(places.begin(), places.end(), "mac"), places.end());
}

// What an old or hand-edited value reads as: answers, or nothing at all.
TEST(OnboardingAnswers, ReadsStoredValues)
{
    // A repeated place collapses in the set, null for an optional key reads as absent, and an
    // unknown key is ignored. An unknown starter or place, a missing required key, a wrong type,
    // an unclosed object or a byte that is not UTF-8 rejects the whole value; nothing is half
    // read.
    struct Case {
        const char* stored;
        std::optional<OnboardingAnswers> read;
    } cases[] = {
        {R"({"places":["mac","mac"],"email":"","idea":""})",
         answers(std::nullopt, {TrainingPlace::mac}, "", std::nullopt, "")},
        {R"({"agent":null,"starter":null,"places":[],"email":"a@b.c","idea":"x","extra":1})",
         answers(std::nullopt, {}, "a@b.c", std::nullopt, "x")},
        {R"({"agent":"Codex","starter":"pii-redactor","places":["cloud"],"email":"","idea":""})",
         answers("Codex", {TrainingPlace::cloud}, "", Starter::piiRedactor, "")},
        {R"({"places":[],"email":"","idea":"","starter":"other"})", std::nullopt},
        {R"({"places":[],"email":""})", std::nullopt},
        {R"({"places":["gpu"],"email":"","idea":""})", std::nullopt},
        {R"({"places":"mac","email":"","idea":""})", std::nullopt},
        {R"({"places":[1],"email":"","idea":""})", std::nullopt},
        {R"({"places":[],"email":null,"idea":""})", std::nullopt},
        {R"({"places":[],"email":"","idea":"","agent":7})", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"places":[],"email":"","idea":"")", std::nullopt},
        {"", std::nullopt},
        {"{\"places\":[],\"email\":\"\xff\",\"idea\":\"\"}", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodedAnswers(c.stored), c.read) << c.stored;
}

TEST(OnboardingAnswers, EqualityAndTheEmptyDefault)
{
    // Places compare as a set: insertion order and the second mac make no difference.
    OnboardingAnswers first;
    first.places.insert(TrainingPlace::mac);
    first.places.insert(TrainingPlace::cloud);
    OnboardingAnswers second;
    second.places.insert(TrainingPlace::cloud);
    second.places.insert(TrainingPlace::mac);
    second.places.insert(TrainingPlace::mac);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first.isEmptyDefault());
    EXPECT_TRUE(OnboardingAnswers().isEmptyDefault());
    // An agent that is present but empty differs from no agent, so these answers no longer count
    // as the default.
    OnboardingAnswers emptyAgent;
    emptyAgent.agent = "";
    EXPECT_FALSE(emptyAgent.isEmptyDefault());
}

TEST(OnboardingAnswers, LooksLikeEmail)
{
    // One @ with text before it, and after it a dot with at least one character on either side. A
    // doubled or trailing dot passes as long as some dot meets that: "b..c" splits into "b" and
    // ".c", while "b." has nothing after its only dot. White space anywhere fails, including the
    // no-break space, the em space and the line separator.
    struct Case {
        const char* text;
        bool looks;
    } cases[] = {
        {"ada@example.org", true},
        {"a@b.c", true},
        {"ada@example.org.", true},
        {"ada@example..org", true},
        {"ada@mail.example.org", true},
        {"a.b@c.d", true},
        {"caf\u00e9@\u00e9cole.fr", true},
        {"ada@example", false},
        {"ada@.org", false},
        {"ada@example.", false},
        {"@example.org", false},
        {"ada@@example.org", false},
        {"ada@ex@ample.org", false},
        {" ada@example.org", false},
        {"ada@example.org ", false},
        {"ada lovelace@example.org", false},
        {"ada@example.org\n", false},
        {"ada@exam\u00a0ple.org", false},
        {"ada@exam\u2003ple.org", false},
        {"ada@example.org\u2028", false},
        {"", false},
        {"@", false},
        {"a@.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looksLikeEmail(c.text), c.looks) << c.text;
}

TEST(OnboardingAnswers, LeadBodies)
{
    // 501 visible characters are 1002 code points and 1503 bytes of UTF-8. A limit of 500 counted
    // in code points would keep only 250 of them, so the test tells the ways of counting apart.
    std::string longIdea;
    for (int i = 0; i < 501; ++i)
        longIdea += "e\u0301"; // one character of two code points
    std::string firstFiveHundred;
    for (int i = 0; i < 500; ++i)
        firstFiveHundred += "e\u0301";
    // An absent agent or starter, empty places and an empty idea leave their keys out, but
    // metadata itself remains as an object. It is spelled json::object() because bare braces would
    // make null.
    struct Case {
        const char* what;
        OnboardingAnswers answers;
        json body;
    } cases[] = {
        {"only an address",
         answers(std::nullopt, {}, "ada@example.org", std::nullopt, ""),
         {{"email", "ada@example.org"}, {"source", "tollin"}, {"metadata", json::object()}}},
        {"everything",
         answers("Codex", {TrainingPlace::ownGPUs, TrainingPlace::mac, TrainingPlace::cloud},
                 "a@b.co", Starter::own, "a tiny model"),
         {{"email", "a@b.co"},
          {"source", "tollin"},
          {"metadata",
           {{"agent", "Codex"},
            {"places", {"cloud", "mac", "own-gpus"}},
            {"starter", "own"},
            {"idea", "a tiny model"}}}}},
        {"a long idea",
         answers(std::nullopt, {}, "a@b.co", Starter::nanochat, longIdea),
         {{"email", "a@b.co"},
          {"source", "tollin"},
          {"metadata", {{"starter", "gpt2-nanochat"}, {"idea", firstFiveHundred}}}}},
    };
    // Comparing parsed values ignores key order but not array order, so the places must come out
    // as cloud, mac, own-gpus.
    for (const Case& c : cases)
        EXPECT_EQ(json::parse(leadBody(c.answers)), c.body) << c.what;
    // Compact, as the service's golden form.
    EXPECT_EQ(leadBody(cases[0].answers),
              R"({"email":"ada@example.org","metadata":{},"source":"tollin"})");
}

TEST(OnboardingAnswers, LeadsAddressUnderTheBase)
{
    // The path goes after the base's own path and before any query or fragment, and a trailing
    // slash is not doubled: "/v1?key=x" becomes "/v1/api/leads?key=x".
    struct Case {
        const char* base;
        const char* address;
    } cases[] = {
        {"https://leads.example.org", "https://leads.example.org/api/leads"},
        {"https://leads.example.org/", "https://leads.example.org/api/leads"},
        {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base/api/leads"},
        {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base/api/leads"},
        {"https://a.org/v1?key=x", "https://a.org/v1/api/leads?key=x"},
        {"https://a.org#top", "https://a.org/api/leads#top"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leadsAddress(c.base), c.address) << c.base;
}

} // namespace
} // namespace tollin
