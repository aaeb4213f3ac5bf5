/*
 * Runs the OpenAlex client against a loopback HTTP server and checks both sides of the exchange:
 * the exact requests that leave, and the papers, counts or error sentences that come back. A test
 * sets the server's answer for a path, calls search or paper on a client from the fixture, then
 * looks at the result or the recorded requests. One server serves the whole process, so the
 * fixture resets it before each test. Tables of expected failures work on plain strings, into
 * which outcome() turns results and exceptions. The comparison of errors at the end needs no
 * server.
 */
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>

#include "LoopbackHTTPServer.h"
#include "OpenAlex.h"

namespace tollin {
namespace {

using test::LoopbackHTTPServer;
using ::testing::ElementsAre;

// Both search and lookup must send this text, and it is compared undecoded, so the order of the
// fields counts as much as their names.
const std::string kSelect =
    "select=id,display_name,publication_year,authorships,primary_location,cited_by_count,doi,"
    "abstract_inverted_index,best_oa_location,locations";

// The works address is read once per process: every test of this program talks to one server.
LoopbackHTTPServer& openAlexServer()
{
    return test::processServer("TOLLIN_OPENALEX_URL", "/works");
}

// A page of three works: two of them one paper under two spellings, one without a title.
const char* kSearchAnswer = R"({
    "meta": {"count": 1234, "per_page": 25},
    "results": [
        {"id": "https://openalex.org/W11", "display_name": "Lantern Nets",
         "publication_year": 2021, "cited_by_count": 3,
         "authorships": [{"author": {"display_name": "Ada Quill"}}]},
        {"id": "https://openalex.org/W12", "display_name": null},
        {"id": "https://openalex.org/W13", "display_name": "lantern nets.",
         "best_oa_location": {"pdf_url": "https://mirror.example/13.pdf"}}
    ]
})";

// There is no cited_by_count, year or author here, so a lookup also shows what absent fields
// become.
const char* kWorkAnswer = R"({"id": "https://openalex.org/W42", "display_name": "Owl Maps",
                              "doi": "https://doi.org/10.5/owl"})";

// What kSearchAnswer must come to: W12 has no title and gives no paper, and W13 merges into W11,
// which keeps its own id, year, author and citations and takes only the PDF link it lacked.
const Paper kLanternNets{"W11",
                         "Lantern Nets",
                         {"Ada Quill"},
                         2021,
                         std::nullopt,
                         3,
                         std::nullopt,
                         "https://openalex.org/W11",
                         std::string("https://mirror.example/13.pdf"),
                         std::nullopt};

// The DOI loses its resolver prefix while the address keeps it, and the missing citation count
// reads as 0.
const Paper kOwlMaps{"W42", "Owl Maps", {}, std::nullopt, std::nullopt, 0, std::string("10.5/owl"),
                     "https://doi.org/10.5/owl", std::nullopt, std::nullopt};

// A new fixture object is made for each test, so the key counter starts at 0 every time, while the
// server behind it stays the same.
class OpenAlexClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests compare the number of recorded requests with exact values, so none may be left
        // from an earlier test.
        server().reset();
        // The server is asked for first, on the line above, because the client keeps the address
        // it reads first. If the two differ, this fatal check ends the test before its body can
        // send requests elsewhere.
        ASSERT_EQ(OpenAlex::base(), server().url("/works"));
    }

    static LoopbackHTTPServer& server() { return openAlexServer(); }

    // A client whose key source gives the key and counts how often it was asked.
    OpenAlex client(std::optional<std::string> key = std::nullopt)
    {
        // The key is copied into the lambda but the fixture is held by pointer, so a client must
        // not outlive the test that made it.
        return OpenAlex([this, key] {
            ++m_keyRequests;
            return key;
        }, HTTPClient());
    }

    // Atomic, so that the count holds whichever thread the key is asked for on. It adds up over
    // all the clients of one test.
    std::atomic<int> m_keyRequests = 0;
};

// What an operation ended with: "ok", "none", "cancelled" or the error's sentence.
template <typename Operation>
std::string outcome(Operation operation)
{
    // Only the two exceptions below become text. Another type passes through and fails the test,
    // rather than being mistaken for an expected outcome.
    try {
        // The return type tells a lookup from a search: an optional paper can be empty, which is
        // "none" and not an error. A search's page is dropped, as only its success matters here.
        if constexpr (std::is_same_v<decltype(operation()), std::optional<Paper>>)
            return operation() ? "ok" : "none";
        else
            operation();
        return "ok";
    } catch (const PaperSearchError& error) {
        return std::string(error.description());
    } catch (const CancelledError&) {
        return "cancelled";
    }
}

// Compares the raw query, so a change in escaping, in parameter order or in the page size fails
// here.
TEST_F(OpenAlexClient, SearchSendsExactlyTheQuery)
{
    struct Case {
        std::string words;
        // No key and an empty key both leave api_key out of the query; any other key is
        // percent-encoded, so "x&y=z" goes out as "x%26y%3Dz" and cannot split into a second
        // parameter.
        std::optional<std::string> key;
        std::string query;
    } cases[] = {
        {"deep owls", std::nullopt,
         "filter=title_and_abstract.search:deep%20owls&per_page=25&" + kSelect},
        // A comma becomes a space (so ", " two), a bar one space; nothing else changes.
        {"owls, maps|nets  ", std::string("k-1"),
         "filter=title_and_abstract.search:owls%20%20maps%20nets%20%20&per_page=25&" + kSelect +
             "&api_key=k-1"},
        {"", std::string(""), "filter=title_and_abstract.search:&per_page=25&" + kSelect},
        // What a form decoder would misread is encoded, so the service reads the words back.
        {"a+b & c=d;e #1 50% \u00e9", std::string("x&y=z"),
         "filter=title_and_abstract.search:a%2Bb%20%26%20c%3Dd%3Be%20%231%2050%25%20%C3%A9"
         "&per_page=25&" + kSelect + "&api_key=x%26y%3Dz"},
    };
    for (const Case& c : cases) {
        // Without this the size check below would see the requests of the earlier cases too.
        server().reset();
        server().serve("/works", {200, kSearchAnswer, {}, {}});
        client(c.key).search(c.words);
        auto requests = server().requests();
        // Fatal, because the lines below index the first request.
        ASSERT_EQ(requests.size(), 1u) << c.words;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/works");
        EXPECT_EQ(requests[0].query, c.query) << c.words;
    }
    // Four cases with one search each: the key is asked for once per search, even when it turns
    // out missing or empty.
    EXPECT_EQ(m_keyRequests, 4);
}

// An id is accepted only as a capital W followed by one or more ASCII digits. Anything else gives
// no paper, without an error and without a request.
TEST_F(OpenAlexClient, LookupSendsExactlyTheQueryAndOnlyForShortIds)
{
    server().serve("/works/W42", {200, kWorkAnswer, {}, {}});
    EXPECT_EQ(client().paper("W42"), kOwlMaps);
    EXPECT_EQ(client("").paper("W42"), kOwlMaps);
    EXPECT_EQ(client("k 1").paper("W42"), kOwlMaps);
    auto requests = server().requests();
    ASSERT_EQ(requests.size(), 3u);
    // The target holds path and query together, so this also shows that the id goes into the path
    // and not into a filter.
    EXPECT_EQ(requests[0].target, "/works/W42?" + kSelect);
    EXPECT_EQ(requests[1].target, "/works/W42?" + kSelect);
    EXPECT_EQ(requests[2].target, "/works/W42?" + kSelect + "&api_key=k%201");
    EXPECT_EQ(m_keyRequests, 3);

    // The full address form is refused too, although the service's answers write ids that way. The
    // last id has a digit outside ASCII, which a locale-aware or Unicode digit test could let
    // through.
    for (const char* id : {"w42", "W", "WA1", "W4a", " W42", "W42 ", "W-1", "",
                           "https://openalex.org/W42", "W\u0663"})
        EXPECT_EQ(client("key").paper(id), std::nullopt) << id;
    EXPECT_EQ(server().requests().size(), 3u);
    // Still 3 after ten refused ids: the id is checked before the key is asked for. The other
    // order would give 13.
    EXPECT_EQ(m_keyRequests, 3);
}

// Each row runs through both operations, since the same status can mean different things: a 404 is
// a failure for a search but plain absence for a lookup.
TEST_F(OpenAlexClient, EachAnswerGivesItsResultOrSentence)
{
    const std::string unreachable = "OpenAlex did not answer. Check the connection and search again.";
    const std::string keyRefused = "OpenAlex refused the key. Check it in Settings \u203a Literature.";
    const std::string freeUsedUp =
        "OpenAlex's free searches from this network are used up for today. Add an OpenAlex key in "
        "Settings \u203a Literature, or search again tomorrow.";
    const std::string keyUsedUp =
        "This OpenAlex key's searches are used up for today. Search again tomorrow.";
    const std::string unreadable =
        "OpenAlex answered with something Tollin could not read. Search again.";
    using Response = LoopbackHTTPServer::Response;
    // Several rows pair an error status with a well-formed body, as 404 and 500 do, to show that
    // the status decides before the body is read as an answer.
    struct Case {
        const char* name;
        Response search;
        Response lookup;
        // Whether a key is present picks the sentence, not what it holds: an empty key with a 403
        // reads as a refused key, while no key reads as an unreachable service.
        std::optional<std::string> key;
        std::string searchOutcome;
        std::string lookupOutcome;
    } cases[] = {
        {"200", {200, kSearchAnswer, {}, {}}, {200, kWorkAnswer, {}, {}}, {}, "ok", "ok"},
        {"401 without key", {401, "{}", {}, {}}, {401, "{}", {}, {}}, {}, unreachable, unreachable},
        {"401 with key", {401, "", {}, {}}, {401, "", {}, {}}, "k", keyRefused, keyRefused},
        {"403 without key", {403, "", {}, {}}, {403, "", {}, {}}, {}, unreachable, unreachable},
        {"403 with empty key", {403, "", {}, {}}, {403, "", {}, {}}, "", keyRefused, keyRefused},
        {"404", {404, kSearchAnswer, {}, {}}, {404, kWorkAnswer, {}, {}}, {}, unreachable, "none"},
        {"429 without key", {429, "", {}, {}}, {429, "", {}, {}}, {}, freeUsedUp, freeUsedUp},
        {"429 with key", {429, "", {}, {}}, {429, "", {}, {}}, "k", keyUsedUp, keyUsedUp},
        {"500", {500, kSearchAnswer, {}, {}}, {500, kWorkAnswer, {}, {}}, "k", unreachable,
         unreachable},
        {"302 without a place", {302, "", {}, {}}, {302, "", {}, {}}, {}, unreachable,
         unreachable},
        {"redirect followed", LoopbackHTTPServer::redirect("/moved/search"),
         LoopbackHTTPServer::redirect("/moved/W42", 301), {}, "ok", "ok"},
        {"redirect to another protocol", LoopbackHTTPServer::redirect("ftp://127.0.0.1/works"),
         LoopbackHTTPServer::redirect("file:///etc/passwd"), {}, unreachable, unreachable},
        {"not JSON", {200, "<html>busy</html>", {}, {}}, {200, "<html>busy</html>", {}, {}}, {},
         unreadable, unreadable},
        {"JSON of another shape", {200, "[1,2]", {}, {}}, {200, R"({"results":[]})", {}, {}}, {},
         unreadable, unreadable},
        {"a work without id",
         {200, R"({"meta":{"count":1},"results":[{"display_name":"T"}]})", {}, {}},
         {200, R"({"display_name":"T"})", {}, {}}, {}, unreadable, unreadable},
        {"a work without title", {200, R"({"meta":{"count":9},"results":[{"id":"W1"}]})", {}, {}},
         {200, R"({"id":"W42","display_name":" "})", {}, {}}, {}, "ok", "none"},
    };
    for (const Case& c : cases) {
        server().reset();
        server().serve("/works", c.search);
        server().serve("/works/W42", c.lookup);
        // The redirect targets are served in every row, so a redirect row fails only if the client
        // does not follow it.
        server().serve("/moved/search", {200, kSearchAnswer, {}, {}});
        server().serve("/moved/W42", {200, kWorkAnswer, {}, {}});
        // Each operation gets a client of its own, so nothing one of them keeps can affect the
        // other.
        EXPECT_EQ(outcome([&] { return client(c.key).search("owls"); }), c.searchOutcome)
            << c.name;
        EXPECT_EQ(outcome([&] { return client(c.key).paper("W42"); }), c.lookupOutcome)
            << c.name;
    }
}

// An answer is read up to the limit and no further: a longer one is unreadable when it is a 200's
// body, whether or not its length was announced; other statuses keep their sentence. (The exact
// boundary is the HTTP client's, tested there; decoding 32 MiB here is slow under sanitizers.)
TEST_F(OpenAlexClient, AnAnswerOverTheLimitIsUnreadable)
{
    const std::string unreachable =
        "OpenAlex did not answer. Check the connection and search again.";
    const std::string unreadable =
        "OpenAlex answered with something Tollin could not read. Search again.";
    // Valid JSON of exactly that many bytes.
    auto padded = [](const std::string& json, std::int64_t size) {
        // JSON allows spaces after the value, so only the length can make the body unreadable. The
        // size must not be below the text's own length, or the unsigned subtraction wraps to a
        // huge count.
        return json + std::string(static_cast<size_t>(size) - json.size(), ' ');
    };
    struct Case {
        const char* name;
        int status;
        // One byte over the limit is the smallest size that must be refused.
        std::int64_t size;
        // Passed negated as the last field of the response. Unannounced, the excess can only be
        // noticed while the body is being read.
        bool announced;
        std::string searchOutcome;
        std::string lookupOutcome;
    } cases[] = {
        {"over, announced", 200, OpenAlex::answerLimit + 1, true, unreadable, unreadable},
        {"over, found while read", 200, OpenAlex::answerLimit + 1, false, unreadable, unreadable},
        {"404 over", 404, OpenAlex::answerLimit + 1, true, unreachable, "none"},
    };
    for (const Case& c : cases) {
        server().reset();
        server().serve("/works", {c.status, padded(kSearchAnswer, c.size), {}, {}, false,
                                  !c.announced});
        server().serve("/works/W42", {c.status, padded(kWorkAnswer, c.size), {}, {}, false,
                                      !c.announced});
        EXPECT_EQ(outcome([&] { return client().search("owls"); }), c.searchOutcome) << c.name;
        EXPECT_EQ(outcome([&] { return client().paper("W42"); }), c.lookupOutcome) << c.name;
    }
    server().reset();
}

// The total is the service's count of matches, not the number of papers shown: three works give
// one paper here, and 1234 stays.
TEST_F(OpenAlexClient, SearchPagesHoldTheMergedPapersAndTheServicesCount)
{
    server().serve("/works", {200, kSearchAnswer, {}, {}});
    server().serve("/works/W42", {200, kWorkAnswer, {}, {}});
    EXPECT_EQ(client().search("lantern"), (PaperPage{{kLanternNets}, 1234}));
    EXPECT_EQ(client().paper("W42"), kOwlMaps);

    // Replaces the first answer for the path. Its only work has no title, so the page is empty
    // while the count of 9 is kept.
    server().serve("/works", {200, R"({"meta":{"count":9},"results":[{"id":"W1"}]})", {}, {}});
    EXPECT_EQ(client().search("lantern"), (PaperPage{{}, 9}));
}

// A count that the page itself belies (none, or negative, beside works it holds) is taken as the
// works the page holds, so that no list reads "-3 papers" above its rows; a larger count stays.
TEST_F(OpenAlexClient, ASearchCountsAtLeastTheWorksOnItsPage)
{
    // Three works but one paper: the first two titles differ only in case and merge, and the third
    // work has no title.
    const std::string works = R"([{"id":"W1","display_name":"Owls"},)"
                              R"({"id":"W2","display_name":"owls"},{"id":"W3"}])";
    struct Case {
        // Kept as text and spliced into the JSON, so the largest 64-bit value reaches the decoder
        // digit for digit.
        const char* count;
        // The larger of the service's count and the works on the page, counted before merging and
        // dropping: 2 beside three works gives 3, and 4 stays 4.
        std::int64_t total;
    } cases[] = {
        {"-3", 3}, {"0", 3}, {"2", 3},
        {"3", 3},  {"4", 4}, {"9223372036854775807", 9223372036854775807},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        server().serve("/works", {200,
                                  std::string(R"({"meta":{"count":)") + c.count +
                                      R"(},"results":)" + works + "}",
                                  {},
                                  {}});
        const PaperPage page = client().search("owls");
        EXPECT_EQ(page.papers.size(), 1u);
        EXPECT_EQ(page.total, c.total);
    }
    // With no works on the page a negative count rises only to 0.
    server().serve("/works", {200, R"({"meta":{"count":-1},"results":[]})", {}, {}});
    EXPECT_EQ(client().search("owls"), (PaperPage{{}, 0}));
}

TEST_F(OpenAlexClient, CancellingWhileTheBodyIsAwaitedEndsWithCancellation)
{
    server().serve("/works", {200, kSearchAnswer, {}, 10});
    server().serve("/works/W42", {200, kWorkAnswer, {}, 10});
    for (bool lookup : {false, true}) {
        // Read before the thread starts and before the call. The server is not reset between the
        // rounds, so the second one starts at 1 and must wait for 2; waiting for a fixed 1 would
        // cancel before its request was out.
        size_t before = server().requests().size();
        // Made anew in each round, so that the lookup does not start with the token the search's
        // round has already cancelled.
        CancelToken cancel;
        // The call below blocks this thread until it ends, so the cancelling has to come from
        // another one, and only once the request has reached the server.
        std::thread canceller([&] {
            server().waitForRequests(before + 1);
            cancel.cancel();
        });
        OpenAlex openAlex = client("key");
        std::string result = lookup ? outcome([&] { return openAlex.paper("W42", cancel); })
                                    : outcome([&] { return openAlex.search("owls", cancel); });
        // The thread refers to the token and the count of this round, so it must end before they
        // do; destroying a thread that was not joined would end the process.
        canceller.join();
        EXPECT_EQ(result, "cancelled") << lookup;
    }
}

// The flag takes part in the comparison only for used-up searches, where it also changes the
// sentence. For a refused key, giving it or leaving it out makes equal errors.
TEST(PaperSearchErrors, CompareByCaseAndForUsedUpSearchesByWhoseKey)
{
    using Kind = PaperSearchError::Kind;
    EXPECT_EQ(PaperSearchError(Kind::outOfSearches, true),
              PaperSearchError(Kind::outOfSearches, true));
    EXPECT_NE(PaperSearchError(Kind::outOfSearches, true),
              PaperSearchError(Kind::outOfSearches, false));
    EXPECT_EQ(PaperSearchError(Kind::keyRefused, true), PaperSearchError(Kind::keyRefused));
    EXPECT_NE(PaperSearchError(Kind::unreachable), PaperSearchError(Kind::unreadable));
    // The same sentence the table tests get from description(), here through the standard
    // exception interface.
    EXPECT_STREQ(PaperSearchError(Kind::unreadable).what(),
                 "OpenAlex answered with something Tollin could not read. Search again.");
}

} // namespace
} // namespace tollin
