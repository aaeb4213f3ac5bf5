#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "OpenAlexWorks.h"

namespace tollin::openalex {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// The paper of a work given as JSON; "id" and "display_name" are filled in when missing.
std::optional<Paper> convert(json work)
{
    if (!work.contains("id"))
        work["id"] = "https://openalex.org/W1";
    if (!work.contains("display_name"))
        work["display_name"] = "A Title";
    return paperFromWork(decodeWork(work.dump()));
}

Paper converted(const json& work)
{
    std::optional<Paper> paper = convert(work);
    if (!paper)
        throw std::runtime_error("no paper from " + work.dump());
    return *paper;
}

TEST(OpenAlexWorks, ConvertsAWholeWork)
{
    json work = json::parse(R"({
        "id": "https://openalex.org/W2741809807",
        "display_name": "  Sparse Lanterns for Tiny Owls\n",
        "publication_year": 2019,
        "authorships": [{"author": {"display_name": "Ada Quill"}},
                        {"author": {"display_name": null}},
                        {"author": {"display_name": "Bo Fenn"}}],
        "primary_location": {"landing_page_url": "https://journal.example/owls",
                             "pdf_url": null,
                             "source": {"display_name": "Owl Letters"}},
        "best_oa_location": {"pdf_url": "https://mirror.example/owls.pdf"},
        "locations": [{"pdf_url": "https://mirror.example/owls.pdf"}],
        "cited_by_count": 42,
        "doi": "https://doi.org/10.9999/owls.7",
        "abstract_inverted_index": {"owls": [1], "Tiny": [0], "hoot.": [2]},
        "unknown_key": [1, 2, 3]
    })");
    Paper expected{"W2741809807",
                   "Sparse Lanterns for Tiny Owls",
                   {"Ada Quill", "Bo Fenn"},
                   2019,
                   std::string("Owl Letters"),
                   42,
                   std::string("10.9999/owls.7"),
                   "https://doi.org/10.9999/owls.7",
                   std::string("https://mirror.example/owls.pdf"),
                   std::string("Tiny owls hoot.")};
    EXPECT_EQ(paperFromWork(decodeWork(work.dump())), expected);

    Paper bare = converted(json{{"id", "W5"}, {"display_name", "Bare"}});
    EXPECT_EQ(bare, (Paper{"W5", "Bare", {}, std::nullopt, std::nullopt, 0, std::nullopt,
                           "https://openalex.org/W5", std::nullopt, std::nullopt}));
}

TEST(OpenAlexWorks, WorksWithoutAUsableTitleGiveNoPaper)
{
    for (const json& title : {json(), json(""), json(" \n\t\u2028")})
        EXPECT_EQ(convert({{"display_name", title}}), std::nullopt) << title;
    EXPECT_EQ(paperFromWork(decodeWork(R"({"id":"W1"})")), std::nullopt);
}

TEST(OpenAlexWorks, UndecodableBodies)
{
    const char* works[] = {
        "not json",
        "[]",
        R"({"display_name":"No id"})",
        R"({"id":null})",
        R"({"id":7})",
        R"({"id":"W1","publication_year":"2020"})",
        R"({"id":"W1","publication_year":2020.5})",
        R"({"id":"W1","authorships":[{"author":null}]})",
        R"({"id":"W1","authorships":[{}]})",
        R"({"id":"W1","authorships":{}})",
        R"({"id":"W1","locations":[null]})",
        R"({"id":"W1","primary_location":"here"})",
        R"({"id":"W1","abstract_inverted_index":{"word":["0"]}})",
        R"({"id":"W1","doi":5})",
    };
    for (const char* body : works)
        EXPECT_THROW(decodeWork(body), Undecodable) << body;
    EXPECT_NO_THROW(decodeWork(R"({"id":"W1","publication_year":2020.0,"doi":null,
                                  "authorships":[{"author":{}}],"primary_location":null})"));

    const char* responses[] = {
        R"({"results":[]})",
        R"({"meta":{},"results":[]})",
        R"({"meta":{"count":3}})",
        R"({"meta":{"count":3},"results":[{"id":"W1"},{"display_name":"No id"}]})",
    };
    for (const char* body : responses)
        EXPECT_THROW(decodeResponse(body), Undecodable) << body;
    Response response = decodeResponse(R"({"meta":{"count":3},"results":[{"id":"W1"}]})");
    EXPECT_EQ(response.meta.count, 3);
    EXPECT_EQ(response.results.size(), 1u);
}

// One byte that is not UTF-8 (a proxy, a record stored in another encoding) costs only itself,
// not the whole page: it reads as U+FFFD, as every other text from outside does.
TEST(OpenAlexWorks, AByteThatIsNotUTF8ReadsAsAReplacementCharacter)
{
    EXPECT_EQ(decodeWork("{\"id\":\"W1\",\"display_name\":\"Caf\xe9 owls\"}").title,
              "Caf\uFFFD owls");
    Response response = decodeResponse(
        "{\"meta\":{\"count\":2},\"results\":[{\"id\":\"W1\",\"display_name\":\"One\"},"
        "{\"id\":\"W2\",\"display_name\":\"Two\",\"abstract_inverted_index\":"
        "{\"cut\xF0\x9F\":[0]}}]}");
    ASSERT_EQ(response.results.size(), 2u);
    EXPECT_EQ(paperFromWork(response.results[1])->abstract, "cut\uFFFD");

    // Half of an escaped surrogate pair (a title cut in the middle of an emoji) likewise.
    response = decodeResponse(
        R"({"meta":{"count":2},"results":[{"id":"W1","display_name":"One \ud83d\ude00"},)"
        R"({"id":"W2","display_name":"Two \ud83d","abstract_inverted_index":{"\udc00x":[0]}}]})");
    ASSERT_EQ(response.results.size(), 2u);
    EXPECT_EQ(response.results[0].title, "One \U0001F600");
    EXPECT_EQ(response.results[1].title, "Two \uFFFD");
    EXPECT_EQ(paperFromWork(response.results[1])->abstract, "\uFFFDx");
}

// The body is read as it streams: what the records do not hold is passed over however it is
// nested, and of a key given twice the last counts, as in a whole document.
TEST(OpenAlexWorks, PassesOverWhatItDoesNotKnowAndTakesTheLastOfAKey)
{
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const Response response = decodeResponse(
        R"({"group_by":[{"a":[1,2.5,true,null,{"b":"c"}]}],"meta":{"page":{"x":[]},"count":9,)"
        R"("count":4},"results":[{"id":"W0"}],"results":[{"id":"W1","extra":)" + deep +
        R"(,"display_name":"Old","display_name":"New","doi":"10.1/a","doi":null,)"
        R"("primary_location":{"source":{"display_name":"V","more":{"deep":[[{}]]}},)"
        R"("pdf_url":"https://x.example/a.pdf"},"abstract_inverted_index":{"b":[1]},)"
        R"("abstract_inverted_index":{"two":[1],"one":[0]},"authorships":[{"author":)"
        R"({"display_name":"A","id":"x"},"institutions":[{"n":1}]}]}],"tail":{}})");
    EXPECT_EQ(response.meta.count, 4);
    ASSERT_EQ(response.results.size(), 1u);
    const std::optional<Paper> paper = paperFromWork(response.results[0]);
    ASSERT_TRUE(paper);
    EXPECT_EQ(paper->id, "W1");
    EXPECT_EQ(paper->title, "New");
    EXPECT_EQ(paper->doi, std::nullopt);
    EXPECT_EQ(paper->venue, "V");
    EXPECT_EQ(paper->pdfURL, "https://x.example/a.pdf");
    EXPECT_EQ(paper->abstract, "one two");
    EXPECT_THAT(paper->authors, ElementsAre("A"));

    for (const std::string& body :
         {std::string(R"({"meta":{"count":1},"results":[]} [])"),
          R"({"meta":{"count":1},"results":[],"x":)" + deep.substr(1) + "}",
          std::string(R"({"meta":{"count":1e400},"results":[]})")})
        EXPECT_THROW(decodeResponse(body), Undecodable) << body.substr(0, 60);
}

TEST(OpenAlexWorks, IdsDoisAndAddresses)
{
    struct Case {
        json work;
        std::string id;
        std::optional<std::string> doi;
        std::string url;
    } cases[] = {
        {{{"id", "W77"}}, "W77", std::nullopt, "https://openalex.org/W77"},
        {{{"id", "https://openalex.org/W77/"}}, "W77", std::nullopt, "https://openalex.org/W77"},
        {{{"id", "///"}}, "///", std::nullopt, "https://openalex.org////"},
        {{{"id", "W1"}, {"doi", "https://doi.org/10.1/x"}}, "W1", "10.1/x", "https://doi.org/10.1/x"},
        {{{"id", "W1"}, {"doi", "10.1/HTTPS://DOI.ORG/y"}}, "W1", "10.1/HTTPS://DOI.ORG/y",
         "https://doi.org/10.1/HTTPS://DOI.ORG/y"},
        {{{"id", "W1"}, {"doi", "10.1/a b"}}, "W1", "10.1/a b", "https://doi.org/10.1/a%20b"},
        // A '#' or '?' of the DOI stays in the path the resolver is asked for; the brackets of
        // an old serial item's DOI are encoded as any character a URL may not hold.
        {{{"id", "W1"}, {"doi", "https://doi.org/10.1/a#b?c=d"}}, "W1", "10.1/a#b?c=d",
         "https://doi.org/10.1/a%23b%3Fc=d"},
        {{{"id", "W1"}, {"doi", "https://doi.org/10.1002/(SICI)1097:4<419::AID>3.0.CO;2-K"}},
         "W1", "10.1002/(SICI)1097:4<419::AID>3.0.CO;2-K",
         "https://doi.org/10.1002/(SICI)1097:4%3C419::AID%3E3.0.CO;2-K"},
        // What the removal of one resolver brings together stays.
        {{{"id", "W1"}, {"doi", "https://doi.https://doi.org/org/10.1/z"}}, "W1",
         "https://doi.org/10.1/z", "https://doi.org/https://doi.org/10.1/z"},
        {{{"id", "W1"}, {"primary_location", {{"landing_page_url", "https://j.example/p"}}}}, "W1",
         std::nullopt, "https://j.example/p"},
        // A landing page that is no address falls through to the entity address.
        {{{"id", "W1"}, {"primary_location", {{"landing_page_url", "1x:y"}}}}, "W1", std::nullopt,
         "https://openalex.org/W1"},
    };
    for (const Case& c : cases) {
        Paper paper = converted(c.work);
        EXPECT_EQ(paper.id, c.id) << c.work;
        EXPECT_EQ(paper.doi, c.doi) << c.work;
        EXPECT_EQ(paper.url, c.url) << c.work;
    }
}

// A DOI of a million resolver links is read in one pass. Taking them out in place moves the rest
// of the text once for each, many minutes for this one, and fails by the test's timeout.
TEST(OpenAlexWorks, ADOIOfManyResolverLinksIsReadInOnePass)
{
    std::string doi;
    for (int i = 0; i < 1'000'000; ++i)
        doi += "https://doi.org/";
    EXPECT_EQ(converted({{"doi", doi + "10.1/x"}}).doi, "10.1/x");
}

TEST(OpenAlexWorks, AuthorsAndCitations)
{
    Paper paper = converted({{"authorships",
                              {{{"author", {{"display_name", "Ada"}}}},
                               {{"author", json::object()}},
                               {{"author", {{"display_name", ""}}}}}},
                             {"cited_by_count", 7}});
    EXPECT_THAT(paper.authors, ElementsAre("Ada", ""));
    EXPECT_EQ(paper.citations, 7);
    EXPECT_EQ(converted(json::object()).citations, 0);
}

TEST(OpenAlexWorks, Venues)
{
    auto source = [](const char* name) { return json{{"source", {{"display_name", name}}}}; };
    struct Case {
        json work;
        std::optional<std::string> venue;
    } cases[] = {
        {{{"primary_location", source("Primary")}, {"best_oa_location", source("Best")}},
         "Primary"},
        {{{"primary_location", {{"source", nullptr}}}, {"best_oa_location", source("Best")}},
         "Best"},
        {{{"best_oa_location", source("Best")}}, "Best"},
        // A primary source without a name gives no venue, whatever the open-access one says.
        {{{"primary_location", {{"source", json::object()}}}, {"best_oa_location", source("B")}},
         std::nullopt},
        {json::object(), std::nullopt},
        {{{"primary_location", source("Owl Letters/Owl Letters")}}, "Owl Letters"},
        {{{"primary_location", source("\u00a0Owls\t/\u00a0Owls\t")}}, "Owls"},
        {{{"primary_location", source("Owls / Owls")}}, "Owls / Owls"},
        {{{"primary_location", source("/Owls/Owls")}}, "Owls"},
        {{{"primary_location", source("Owls/Birds")}}, "Owls/Birds"},
        {{{"primary_location", source("Owls/")}}, "Owls/"},
        {{{"primary_location", source("//")}}, "//"},
        {{{"primary_location", source("")}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(converted(c.work).venue, c.venue) << c.work;
}

// A name of megabytes from the service is read in time linear in its length. A search that
// compares the first piece at every place of the rest takes minutes on this name (hours on one
// that fills an answer) and fails by the test's timeout.
TEST(OpenAlexWorks, VenuesOfMegabytesAreReadWithoutStalling)
{
    const std::string letters(2'500'000, 'a');
    const std::string unrepeated = letters + "b/" + letters + letters;
    EXPECT_EQ(venueName(unrepeated), unrepeated);
}

TEST(OpenAlexWorks, PDFLinks)
{
    auto pdf = [](const char* address) { return json{{"pdf_url", address}}; };
    struct Case {
        json work;
        std::optional<std::string> pdfURL;
    } cases[] = {
        {{{"locations", {pdf("https://other.example/a.pdf"), pdf("https://arxiv.org/pdf/1.2")}},
          {"best_oa_location", pdf("https://best.example/b.pdf")}},
         "https://arxiv.org/pdf/1.2"},
        // The arXiv host compares exactly: no sub-domain, no other case.
        {{{"locations", {pdf("https://export.arxiv.org/pdf/1"), pdf("https://ARXIV.org/pdf/2")}},
          {"best_oa_location", pdf("https://best.example/b.pdf")}},
         "https://best.example/b.pdf"},
        {{{"locations", {pdf("https://other.example/a.pdf")}},
          {"best_oa_location", pdf("https://best.example/b.pdf")},
          {"primary_location", pdf("https://primary.example/c.pdf")}},
         "https://best.example/b.pdf"},
        {{{"best_oa_location", {{"landing_page_url", "https://best.example"}}},
          {"primary_location", pdf("https://primary.example/c.pdf")}},
         "https://primary.example/c.pdf"},
        // The one taken is no address: the first of the locations instead.
        {{{"locations", {pdf("1bad:x"), pdf("https://other.example/a b.pdf")}},
          {"best_oa_location", pdf("1bad:x")}},
         "https://other.example/a%20b.pdf"},
        {{{"locations", json::array()}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(converted(c.work).pdfURL, c.pdfURL) << c.work;
}

TEST(OpenAlexWorks, AbstractsFollowThePositions)
{
    EXPECT_EQ(abstractText({{"second", {1}}, {"first", {0}}, {"last", {5}}}),
              "first second last");
    EXPECT_EQ(abstractText({{"again", {3, -1}}, {"middle", {2}}}), "again middle again");
    EXPECT_EQ(abstractText({}), std::nullopt);
    EXPECT_EQ(abstractText({{"word", {}}}), std::nullopt);
    EXPECT_EQ(converted({{"abstract_inverted_index", json::object()}}).abstract, std::nullopt);
    EXPECT_EQ(converted(json::object()).abstract, std::nullopt);
}

// A body well under the answer limit names one long word at millions of positions: the text
// stops at its limit instead of being built whole (terabytes), and what fits is kept.
TEST(OpenAlexWorks, AnAbstractStopsAtTheLongestText)
{
    const std::string word(8 << 20, 'x');
    std::string body =
        R"({"id": "W1", "display_name": "T", "abstract_inverted_index": {"short": [0], ")";
    body += word + "\": [1";
    for (int i = 0; i < 200'000; ++i)
        body += ",1";
    body += "]}}";
    ASSERT_LT(body.size(), 32u << 20);
    EXPECT_EQ(paperFromWork(decodeWork(body))->abstract, "short");

    // Words that fill the limit exactly are all kept; one more is left out.
    const std::string first(AbstractIndex::kLongestText / 2 - 1, 'a');
    const std::string second(AbstractIndex::kLongestText / 2, 'b');
    EXPECT_EQ(abstractText({{second, {1}}, {first, {0}}}), first + " " + second);
    EXPECT_EQ(abstractText({{second, {1}}, {first, {0}}, {"c", {2}}}), first + " " + second);
    EXPECT_EQ(abstractText({{word, {0}}, {"after", {1}}}), std::nullopt);
}

// The address space of this process, from the kernel's own count.
std::size_t addressSpaceBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:"))
            return std::stoull(line.substr(7)) * 1024;
    throw std::runtime_error("no VmSize in /proc/self/status");
}

// An answer of many works with an abstract of one word each (a megabyte here; the answer limit
// allows thirty times as much) costs memory in proportion to the answer: it used to cost a
// megabyte for every abstract, gigabytes in all.
TEST(OpenAlexWorks, ShortAbstractsCostWhatTheyHold)
{
    constexpr int works = 20'000;
    std::string body = R"({"meta": {"count": 1}, "results": [)";
    for (int i = 0; i < works; ++i)
        body += std::string(i ? "," : "") + R"({"id": "W", "abstract_inverted_index": {"a": [0]}})";
    body += "]}";
    const std::size_t before = addressSpaceBytes();
    const Response response = decodeResponse(body);
    const std::size_t after = addressSpaceBytes();
    const std::size_t grown = after > before ? after - before : 0;
    ASSERT_EQ(response.results.size(), std::size_t(works));
    EXPECT_EQ(abstractText(*response.results.back().abstractIndex), "a");
    EXPECT_LT(grown, std::size_t(1) << 30) << body.size() << " bytes of answer";
}

// A paper of a page, as the merge of duplicate titles sees it: its id, title and PDF link vary.
Paper paper(const std::string& id, const std::string& title, std::optional<std::string> pdf)
{
    return Paper{id,
                 title,
                 {id},
                 2000,
                 std::nullopt,
                 1,
                 std::nullopt,
                 "https://openalex.org/" + id,
                 std::move(pdf),
                 std::nullopt};
}

TEST(OpenAlexWorks, DuplicateTitlesMergeIntoTheFirst)
{
    std::vector<Paper> merged = mergingDuplicateTitles({
        paper("W1", "Tiny Owls: A Study", std::nullopt),
        paper("W2", "Other", std::nullopt),
        paper("W3", "tiny owls -- a study!", "https://a.example/3.pdf"),
        paper("W4", "TINY OWLS A STUDY", "https://a.example/4.pdf"),
        paper("W5", "?!", std::nullopt),
        paper("W6", "\u2014", "https://a.example/6.pdf"),
        paper("W7", "\u00c9cole", std::nullopt),
        paper("W8", "\u00e9cole", std::nullopt),
    });
    Paper kept = paper("W1", "Tiny Owls: A Study", "https://a.example/3.pdf");
    EXPECT_THAT(merged, ElementsAre(kept, paper("W2", "Other", std::nullopt),
                                    paper("W5", "?!", "https://a.example/6.pdf"),
                                    paper("W7", "\u00c9cole", std::nullopt)));
}

// One title reads the same whether an accent is one code point or a letter and a combining mark,
// as the sources behind one page may write it; a mark belongs to its letter, so a title with an
// accent that has no code point of its own is not the title without it.
TEST(OpenAlexWorks, TitlesMergeByHowTheyReadNotHowTheirAccentsAreWritten)
{
    const std::vector<Paper> merged = mergingDuplicateTitles({
        paper("W1", "Caf\u00e9 Nets", std::nullopt),
        paper("W2", "cafe\u0301 nets", "https://a.example/2.pdf"),
        paper("W3", "Cafe Nets", std::nullopt),
        paper("W4", "CAFE\u0301 NETS!", "https://a.example/4.pdf"),
        paper("W5", "Q\u0307 maps", std::nullopt),
        paper("W6", "Q maps", std::nullopt),
        paper("W7", "q\u0307 Maps", "https://a.example/7.pdf"),
    });
    EXPECT_THAT(merged, ElementsAre(paper("W1", "Caf\u00e9 Nets", "https://a.example/2.pdf"),
                                    paper("W3", "Cafe Nets", std::nullopt),
                                    paper("W5", "Q\u0307 maps", "https://a.example/7.pdf"),
                                    paper("W6", "Q maps", std::nullopt)));
}

} // namespace
} // namespace tollin::openalex
