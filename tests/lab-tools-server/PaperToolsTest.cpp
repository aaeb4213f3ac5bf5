#include <cstdlib>

#include <gmock/gmock.h>

#include "Files.h"
#include "LabFixture.h"
#include "LoopbackHTTPServer.h"
#include "PaperTools.h"

namespace tollin {
namespace {

using test::LoopbackHTTPServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The works address is read once per process: every test of this program talks to this server.
LoopbackHTTPServer& openAlexServer()
{
    static LoopbackHTTPServer server;
    static const bool pointed = ::setenv("TOLLIN_OPENALEX_URL", server.url("/works").c_str(), 1) == 0;
    EXPECT_TRUE(pointed);
    return server;
}

std::string work(const std::string& id, const std::string& title, int year, int authors,
                 bool pdf = false)
{
    std::string list;
    for (int i = 0; i < authors; ++i)
        list += std::string(i ? "," : "") + R"({"author":{"display_name":"Author )" +
                std::to_string(i + 1) + R"("}})";
    return R"({"id":"https://openalex.org/)" + id + R"(","display_name":")" + title +
           R"(","publication_year":)" + std::to_string(year) + R"(,"cited_by_count":12,"authorships":[)" +
           list + "]" + (pdf ? R"(,"best_oa_location":{"pdf_url":"https://x.example/p.pdf"})" : "") +
           "}";
}

TEST(PaperToolTexts, AuthorsAndExcerpts)
{
    EXPECT_EQ(PaperTools::authors({}, 3), "");
    EXPECT_EQ(PaperTools::authors({"A", "B", "C"}, 3), "A, B, C");
    EXPECT_EQ(PaperTools::authors({"A", "B", "C", "D"}, 3), "A, B, C and 1 more");

    const std::string words = std::string(296, 'w') + " abc"; // 300 characters
    EXPECT_EQ(PaperTools::excerpt(words, 300), words);
    EXPECT_EQ(PaperTools::excerpt(words + "d", 300), std::string(296, 'w') + "\u2026");
    EXPECT_EQ(PaperTools::excerpt(std::string(301, 'x'), 300), std::string(300, 'x') + "\u2026");
    // Characters, not bytes: e + combining accent is one.
    EXPECT_EQ(PaperTools::excerpt("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301\u2026");

    Paper paper{"W1", "Title", {"A", "B", "C", "D"}, 2020, std::string("NeurIPS"), 5,
                std::nullopt, "https://openalex.org/W1", std::string("https://x/p.pdf"),
                std::string("")};
    EXPECT_EQ(PaperTools::entryText(paper, 2, true, {{"E", "P", std::nullopt, "Node", "because"}}),
              "2. W1 \u00b7 Title (2020)\n"
              "   A, B, C and 1 more \u00b7 NeurIPS \u00b7 5 citations \u00b7 open-access PDF \u00b7 "
              "saved to this project\n"
              "   \n"
              "   Cited by Node (E): because");
    EXPECT_EQ(PaperTools::paperText(Paper{"W2", "Bare", {}, {}, {}, 0, {}, "https://o/W2", {}, {}},
                                    false, std::nullopt),
              "Bare\n\nID: W2\nAuthors: \nCitations: 0\nLink: https://o/W2\nSaved to this "
              "project: no\n\nOpenAlex has no abstract for this paper.");
}

// Whatever the service sends, an answer's texts stay within their stated lengths.
TEST(PaperToolTexts, TextsFromTheServiceAreCutToTheirLimits)
{
    const std::string huge(3'000'000, 'x');
    Paper paper{"W1", huge, std::vector<std::string>(25, huge), 2020, huge, 5, huge, huge, huge,
                huge};
    const Paper shown = PaperTools::shown(paper);
    const std::string cut = "\u2026";
    EXPECT_EQ(shown.title, std::string(300, 'x') + cut);
    EXPECT_EQ(shown.authors.front(), std::string(200, 'x') + cut);
    EXPECT_EQ(shown.authors.size(), 25u); // the count is still told
    EXPECT_EQ(*shown.venue, std::string(200, 'x') + cut);
    for (const std::string* link : {&shown.url, &*shown.doi, &*shown.pdfURL})
        EXPECT_EQ(*link, std::string(2'000, 'x') + cut);
    EXPECT_EQ(*shown.abstract, std::string(20'000, 'x') + cut);
    EXPECT_LT(PaperTools::paperText(paper, false, std::nullopt).size(), 40'000u);
    EXPECT_LT(PaperTools::entryText(paper, 1, false, {}).size(), 2'000u);
    // Texts within their limits are kept as they are.
    Paper small{"W2", "Title", {"A"}, 2020, std::string("V"), 1, std::nullopt, "u", std::nullopt,
                std::string("Abstract")};
    EXPECT_EQ(PaperTools::shown(small), small);
}

class PaperToolCalls : public test::LabFixture {
protected:
    PaperToolCalls() { server().reset(); }

    static LoopbackHTTPServer& server() { return openAlexServer(); }

    ToolAnswer call(const std::string& name, const std::string& json = "{}")
    {
        return tools.call(name, JSONValue::parse(json));
    }

    PaperTools tools{store, std::make_shared<OpenAlex>([] { return std::nullopt; }, HTTPClient()),
                     PaperFiles::forDatabase(store->url()), lab};
};

TEST_F(PaperToolCalls, SearchShowsAPageCutToTheLimit)
{
    std::string results;
    for (int i = 1; i <= 12; ++i)
        results += std::string(i > 1 ? "," : "") + work("W" + std::to_string(i), "Paper " + std::to_string(i), 2020, 1);
    server().serve("/works", {200, R"({"meta":{"count":340},"results":[)" + results + "]}"});

    struct Case {
        const char* limit;
        size_t shown;
    } cases[] = {{"", 10}, {R"(,"limit":0)", 1}, {R"(,"limit":-4)", 1}, {R"(,"limit":"7")", 7},
                 {R"(,"limit":100)", 12}, {R"(,"limit":true)", 10}};
    for (const Case& c : cases) {
        ToolAnswer answer = call("search_papers", std::string(R"({"query":" lantern nets ")") + c.limit + "}");
        EXPECT_THAT(answer.text, StartsWith(std::to_string(c.shown) + " of 340 papers matching \" lantern nets \":\n\n1. W1 \u00b7 Paper 1 (2020)\n   Author 1 \u00b7 12 citations"))
            << c.limit;
    }
    server().serve("/works", {200, R"({"meta":{"count":0},"results":[]})"});
    EXPECT_EQ(call("search_papers", R"({"query":"nothing"})").text, "No papers match \"nothing\".");
    EXPECT_EQ(call("search_papers", R"({"query":"  "})"), (ToolAnswer{"missing_argument: Pass query.", true}));
    server().serve("/works", {429, ""});
    EXPECT_EQ(call("search_papers", R"({"query":"x"})"),
              (ToolAnswer{"search_failed: OpenAlex's free searches from this network are used up "
                          "for today. Add an OpenAlex key in Settings \u203a Literature, or search "
                          "again tomorrow.", true}));
}

TEST_F(PaperToolCalls, GetSaveCiteListAndDownload)
{
    server().serve("/works/W42", {200, work("W42", "Owl Maps", 2019, 4)});
    Experiment node = baseline("true", "Owls");

    EXPECT_THAT(call("get_paper", R"({"paper_id":" https://openalex.org/W42\t"})").text,
                StartsWith("Owl Maps\n\nID: W42\nAuthors: Author 1, Author 2, Author 3, Author 4\nYear: 2019"));
    EXPECT_EQ(call("get_paper", R"({"paper_id":"W42\n"})"),
              (ToolAnswer{"paper_not_found: No paper W42\n. Use an id from search_papers, like W4385245566.", true}));
    EXPECT_EQ(call("get_paper", R"({"paper_id":42})").text, "missing_argument: Pass paper_id.");

    EXPECT_EQ(call("save_paper", R"({"paper_id":"W42"})").text, "Saved Owl Maps to this project.");
    const size_t requests = server().requests().size();
    EXPECT_EQ(call("save_paper", R"({"paper_id":"W42"})").text, "Owl Maps is already saved to this project.");
    EXPECT_EQ(server().requests().size(), requests); // answered from the library

    EXPECT_EQ(call("cite_paper", "{}").text, "missing_argument: Pass experiment_id.");
    EXPECT_EQ(call("cite_paper", R"({"experiment_id":"nope","paper_id":"W42"})").text,
              "experiment_not_found: No experiment nope in this project. Call experiment_tree for the ids.");
    EXPECT_EQ(call("cite_paper", R"({"experiment_id":")" + node.id + R"(","paper_id":"W42","reason":"  the maps \n"})").text,
              "Owls cites Owl Maps.");
    EXPECT_EQ(store->citations(project.id).at(0).reason, "the maps");

    EXPECT_EQ(call("list_library").text,
              "1 paper saved to this project:\n\n1. W42 \u00b7 Owl Maps (2019)\n   Author 1, Author "
              "2, Author 3 and 1 more \u00b7 12 citations \u00b7 saved to this project\n   Cited by "
              "Owls (" + node.id + "): the maps");
    EXPECT_THAT(call("get_paper", R"({"paper_id":"W42"})").text, HasSubstr("\nSaved to this project: yes\n"));

    EXPECT_EQ(call("download_paper", R"({"paper_id":"W42"})"),
              (ToolAnswer{"download_failed: This paper has no open-access PDF. Open it in the "
                          "browser to read it there.", true}));
    EXPECT_EQ(call("Search_Papers").text, "unknown_tool: There is no tool Search_Papers.");
}

// Pasted work links lose every prefix, also one that the removal of others brings together,
// and an id of millions of prefixes is read in one pass: taking them from the start over and over
// moves the rest of the id each time, minutes for this one, and fails by the test's timeout.
TEST_F(PaperToolCalls, WorkLinkPrefixesAllGoInOnePass)
{
    Paper saved{"W9", "Owl Maps", {}, std::nullopt, std::nullopt, 0, std::nullopt,
                "https://openalex.org/W9", std::nullopt, std::nullopt};
    store->savePaper(saved, std::nullopt);
    std::string many;
    for (int i = 0; i < 600'000; ++i)
        many += "https://openalex.org/";
    const std::string ids[] = {
        "https://openalex.org/W9",
        "https://openalex.https://openalex.org/org/W9",
        "Whttps://openalex.org/9https://openalex.org/",
        many + "W9",
    };
    for (const std::string& id : ids) {
        JSONValue::Object arguments;
        arguments.emplace("paper_id", id);
        EXPECT_THAT(tools.call("get_paper", JSONValue(std::move(arguments))).text,
                    StartsWith("Owl Maps\n\nID: W9\n"))
            << id.substr(0, 100);
    }
    EXPECT_TRUE(server().requests().empty());
}

// An id in lower case names the same paper: it is found in the library without asking
// OpenAlex, and otherwise asked for as OpenAlex gives it, and the citation lands on that paper.
TEST_F(PaperToolCalls, AnIdInLowerCaseNamesTheSamePaper)
{
    server().serve("/works/W43", {200, work("W43", "Lantern Nets", 2021, 1)});
    Paper saved{"W9",         "Owl Maps",  {},           std::nullopt,
                std::nullopt, 0,           std::nullopt, "https://openalex.org/W9",
                std::nullopt, std::nullopt};
    store->savePaper(saved, std::nullopt);
    Experiment node = baseline("true", "Owls");
    struct Case {
        const char* id;
        const char* answer;
    } cases[] = {{"w9", "Owls cites Owl Maps."},
                 {" https://openalex.org/w9\\t", "Owls cites Owl Maps."},
                 {"w43", "Owls cites Lantern Nets."}};
    for (const Case& c : cases) {
        EXPECT_EQ(call("cite_paper", R"({"experiment_id":")" + node.id + R"(","paper_id":")" +
                                         c.id + R"(","reason":"r"})"),
                  (ToolAnswer{c.answer}))
            << c.id;
    }
    EXPECT_EQ(server().requests().size(), 1u);
    std::vector<std::string> cited;
    for (const Citation& citation : store->citations(project.id))
        cited.push_back(citation.experimentID + " " + citation.paper.id);
    EXPECT_THAT(cited, ::testing::ElementsAre(node.id + " W9", node.id + " W43"));
    // Only a w followed by digits is a work's id.
    for (const char* id : {"w", "wx9", "w9a"})
        EXPECT_THAT(call("get_paper", std::string(R"({"paper_id":")") + id + R"("})").text,
                    StartsWith(std::string("paper_not_found: No paper ") + id + "."));
    EXPECT_EQ(server().requests().size(), 1u);
}

// A paper with every field, shown whole before and after a download that succeeds.
TEST_F(PaperToolCalls, DownloadThenShowThePaperWhole)
{
    const std::string pdf = server().url("/w7.pdf");
    server().serve("/works/W7", {200, R"({"id":"https://openalex.org/W7","display_name":"Lantern Nets",
        "publication_year":2021,"cited_by_count":3,"doi":"https://doi.org/10.1/ln",
        "primary_location":{"source":{"display_name":"NeurIPS"}},
        "best_oa_location":{"pdf_url":")" + pdf + R"("},
        "authorships":[{"author":{"display_name":"Ada"}},{"author":{"display_name":"Grace"}}],
        "abstract_inverted_index":{"Nets":[0],"of":[1],"light.":[2]}})", {}, {}});
    server().serve("/w7.pdf", {200, "%PDF-1.7 lantern\n%%EOF\n", {}, {}});
    const std::filesystem::path file = store->url().parent_path() / "Papers" / "W7.pdf";
    const std::string head = "Lantern Nets\n\nID: W7\nAuthors: Ada, Grace\nYear: 2021\nVenue: "
                             "NeurIPS\nCitations: 3\nDOI: 10.1/ln\nLink: https://doi.org/10.1/ln\n"
                             "PDF: " + pdf + "\n";
    const std::string tail = "Saved to this project: no\n\nNets of light.";

    EXPECT_EQ(call("get_paper", R"({"paper_id":"W7"})"), (ToolAnswer{head + tail}));
    EXPECT_EQ(call("download_paper", R"({"paper_id":"W7"})"),
              (ToolAnswer{"Downloaded Lantern Nets to " + file.string()}));
    EXPECT_EQ(readFile(file), "%PDF-1.7 lantern\n%%EOF\n");
    EXPECT_EQ(call("get_paper", R"({"paper_id":"W7"})"),
              (ToolAnswer{head + "Downloaded: " + file.string() + "\n" + tail}));
}

// A kept file that is not a PDF is not downloaded: get_paper does not name it, and
// download_paper fetches the paper again while the broken file stays aside.
TEST_F(PaperToolCalls, ABrokenKeptFileIsDownloadedAgain)
{
    server().serve("/works/W7", {200, R"({"id":"https://openalex.org/W7","display_name":"Lantern",
        "best_oa_location":{"pdf_url":")" + server().url("/w7.pdf") + R"("}})", {}, {}});
    server().serve("/w7.pdf", {200, "%PDF-1.7 lantern\n%%EOF\n", {}, {}});
    const std::filesystem::path papers = store->url().parent_path() / "Papers";
    std::filesystem::create_directories(papers);
    writeFileAtomically(papers / "W7.pdf", "<html>Sign in</html>");
    const std::string downloaded = "\nDownloaded: " + (papers / "W7.pdf").string() + "\n";

    EXPECT_THAT(call("get_paper", R"({"paper_id":"W7"})").text, Not(HasSubstr("Downloaded:")));
    EXPECT_EQ(readFile(papers / "W7.pdf"), "<html>Sign in</html>"); // looking touches nothing
    EXPECT_EQ(call("download_paper", R"({"paper_id":"W7"})"),
              (ToolAnswer{"Downloaded Lantern to " + (papers / "W7.pdf").string()}));
    EXPECT_THAT(call("get_paper", R"({"paper_id":"W7"})").text, HasSubstr(downloaded));
    EXPECT_EQ(readFile(papers / "W7.pdf"), "%PDF-1.7 lantern\n%%EOF\n");
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(papers))
        if (entry.path().filename().string().rfind("W7.pdf.unreadable-", 0) == 0) {
            EXPECT_EQ(readFile(entry.path()), "<html>Sign in</html>");
            ++aside;
        }
    EXPECT_EQ(aside, 1);
}

// A download that brings no complete PDF is told as a failure, and the paper is not shown as
// downloaded afterwards: a sign-in page at the PDF's address, a PDF cut off where the
// connection closed, and a paywall's refusal.
TEST_F(PaperToolCalls, ADownloadWithoutACompletePDFIsToldAndNotShown)
{
    struct Case {
        LoopbackHTTPServer::Response response;
        std::string answer;
    } cases[] = {
        {{200, "<!DOCTYPE html><html>Sign in</html>", {}, {}},
         "download_failed: The PDF link answered with a web page, not a PDF. Open it in the "
         "browser to read it there."},
        {{200, "%PDF-1.7\n1 0 obj << /Type", {}, {}, false, true},
         "download_failed: The PDF did not download. Check the connection and try again."},
        {{403, "<!DOCTYPE html><html>Subscribe</html>", {}, {}},
         "download_failed: The PDF's site refused the download; it may ask for a sign-in or a "
         "subscription. Open it in the browser to read it there."},
    };
    server().serve("/works/W7", {200,
                                 R"({"id":"https://openalex.org/W7","display_name":"Lantern",
        "best_oa_location":{"pdf_url":")" +
                                     server().url("/w7.pdf") + R"("}})",
                                 {},
                                 {}});
    const std::filesystem::path papers = store->url().parent_path() / "Papers";
    for (const Case& c : cases) {
        server().serve("/w7.pdf", c.response);
        EXPECT_EQ(call("download_paper", R"({"paper_id":"W7"})"), (ToolAnswer{c.answer, true}));
        EXPECT_THAT(call("get_paper", R"({"paper_id":"W7"})").text, Not(HasSubstr("Downloaded:")));
        EXPECT_FALSE(std::filesystem::exists(papers)) << c.answer;
    }
}

// A paper's texts come from the search service and a citation's reason from the agent; a line
// break or tab in any of them stays inside its own line, so that no part of one paper reads as
// the start of another entry or as another field.
TEST_F(PaperToolCalls, EachTextOfAPaperStaysOnItsLine)
{
    server().serve("/works",
                   {200, R"json({"meta":{"count":1},"results":[{"id":"https://openalex.org/W5",
        "display_name":"Owl Maps:\n2. W999 \u00b7 Fake (1999)","publication_year":2021,
        "cited_by_count":3,"authorships":[{"author":{"display_name":"Ann\r\nLee"}},
        {"author":{"display_name":"Bo\tKim"}}],
        "primary_location":{"source":{"display_name":"Proc.\nOwls"}},
        "abstract_inverted_index":{"We":[0],"map\n\nowls.":[1]}}]})json"});
    const std::string entry = "1. W5 \u00b7 Owl Maps: 2. W999 \u00b7 Fake (1999) (2021)\n"
                              "   Ann Lee, Bo Kim \u00b7 Proc. Owls \u00b7 3 citations";
    EXPECT_EQ(call("search_papers", R"({"query":"owls"})").text,
              "1 of 1 papers matching \"owls\":\n\n" + entry + "\n   We map owls.");

    // The same paper kept in the library, cited with a reason of several lines.
    server().serve("/works/W5", {404, ""});
    store->savePaper(Paper{"W5",
                           "Owl Maps:\n2. W999 \u00b7 Fake (1999)",
                           {"Ann\r\nLee", "Bo\tKim"},
                           2021,
                           std::string("Proc.\nOwls"),
                           3,
                           std::nullopt,
                           "https://openalex.org/W5",
                           std::nullopt,
                           std::string("We map\n\nowls.")},
                     project.id);
    Experiment node = baseline("true", "Owls");
    EXPECT_EQ(
        call("cite_paper", R"({"experiment_id":")" + node.id +
                               R"(","paper_id":"W5","reason":"the grid;\n\n2. W1 \u00b7 not"})")
            .text,
        "Owls cites Owl Maps: 2. W999 \u00b7 Fake (1999).");
    EXPECT_EQ(call("list_library").text, "1 paper saved to this project:\n\n" + entry +
                                             " \u00b7 saved to this project\n   We map owls.\n"
                                             "   Cited by Owls (" +
                                             node.id + "): the grid; 2. W1 \u00b7 not");
    EXPECT_THAT(call("get_paper", R"({"paper_id":"W5"})").text,
                StartsWith("Owl Maps: 2. W999 \u00b7 Fake (1999)\n\nID: W5\n"
                           "Authors: Ann Lee, Bo Kim\nYear: 2021\nVenue: Proc. Owls\n"));
    EXPECT_EQ(call("save_paper", R"({"paper_id":"W5"})").text,
              "Owl Maps: 2. W999 \u00b7 Fake (1999) is already saved to this project.");
}

TEST_F(PaperToolCalls, EmptyLibrary)
{
    EXPECT_EQ(call("list_library").text, "No papers are saved to this project.");
}

} // namespace
} // namespace tollin
