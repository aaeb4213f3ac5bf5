#include "PaperFiles.h"

#include "FileSizeLimit.h"
#include "Files.h"
#include "LoopbackHTTPServer.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace tollin {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHTTPServer;
using test::TemporaryFolder;

const std::string kPDF = "%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";

Paper paperWith(std::string id, std::optional<std::string> pdfURL)
{
    return Paper{std::move(id), "Owl Maps", {}, std::nullopt, std::nullopt, 0, std::nullopt,
                 "https://openalex.org/W1", std::move(pdfURL), std::nullopt};
}

std::vector<fs::path> entries(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename());
    return found;
}

class PaperFilesTest : public ::testing::Test {
protected:
    PaperFiles files() const { return PaperFiles(papers(), HTTPClient()); }
    fs::path papers() const { return m_folder / "Papers"; }
    Paper paper(const std::string& path, const std::string& id = "W42") const
    {
        return paperWith(id, m_server.url(path));
    }

    TemporaryFolder m_folder;
    LoopbackHTTPServer m_server;
};

TEST_F(PaperFilesTest, FilesAreNamedByTheIdsLettersAndNumbers)
{
    struct Case {
        const char* id;
        const char* name;
    } cases[] = {
        {"W2741809807", "W2741809807.pdf"},
        {"https://openalex.org/W7", "httpsopenalexorgW7.pdf"},
        {"10.1/a-b c", "101abc.pdf"},
        {"e\u0301t\u00e9\u0663", "e\u0301t\u00e9\u0663.pdf"}, // letters, marks, numbers
        {"../..", "paper.pdf"},
        {"", "paper.pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(files().file(paperWith(c.id, std::nullopt)), papers() / c.name) << c.id;

    EXPECT_EQ(PaperFiles::forDatabase("/data/any name.sqlite").folder(), "/data/Papers");
    EXPECT_FALSE(fs::exists(papers())); // nothing above touched the disk
}

TEST_F(PaperFilesTest, LooksLikePDFReadsTheFirstFiveBytes)
{
    struct Case {
        std::string bytes;
        bool pdf;
    } cases[] = {
        {kPDF, true},
        {"%PDF-", true},
        {"%PDF", false},
        {"", false},
        {"\xEF\xBB\xBF%PDF-1.4", false},
        {" %PDF-1.4", false},
        {"<!DOCTYPE html><html>", false},
    };
    for (const Case& c : cases) {
        writeFileAtomically(m_folder / "file", c.bytes);
        EXPECT_EQ(PaperFiles::looksLikePDF(m_folder / "file"), c.pdf) << c.bytes;
    }
    EXPECT_FALSE(PaperFiles::looksLikePDF(m_folder / "absent"));
    EXPECT_FALSE(PaperFiles::looksLikePDF(m_folder.path()));
}

// A FIFO at a paper's name is no PDF: it is told at once, not waited on for a writer that never
// comes, and a download moves it aside like any unreadable file.
TEST_F(PaperFilesTest, AFIFOAtAPapersNameIsNoPDFAndIsMovedAside)
{
    m_server.serve("/owls.pdf", {200, kPDF, {}, {}});
    fs::create_directories(papers());
    ASSERT_EQ(::mkfifo((papers() / "W42.pdf").c_str(), 0600), 0);
    const Paper owls = paper("/owls.pdf");
    EXPECT_FALSE(PaperFiles::looksLikePDF(papers() / "W42.pdf"));
    EXPECT_EQ(files().keptPDF(owls), std::nullopt);
    EXPECT_EQ(readFile(files().download(owls)), kPDF);
    std::vector<fs::path> names = entries(papers());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "W42.pdf");
    EXPECT_TRUE(fs::is_fifo(papers() / names[1])) << names[1]; // aside, as it was
}

TEST_F(PaperFilesTest, DownloadsAPDFOnceAndFindsItAgain)
{
    m_server.serve("/owls.pdf", {200, kPDF, {}, {}});
    Paper owls = paper("/owls.pdf");
    EXPECT_EQ(files().localFile(owls), std::nullopt);
    EXPECT_EQ(files().keptPDF(owls), std::nullopt);

    fs::path file = files().download(owls);
    EXPECT_EQ(file, papers() / "W42.pdf");
    EXPECT_EQ(readFile(file), kPDF);
    EXPECT_THAT(entries(papers()), ::testing::ElementsAre("W42.pdf")); // no temporary file left
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "VandrelTollin/0.1 (macOS)");

    // A kept file is found again and returned without a request, with or without a link.
    EXPECT_EQ(files().localFile(owls), file);
    EXPECT_EQ(files().keptPDF(owls), file);
    EXPECT_EQ(files().download(owls), file);
    EXPECT_EQ(files().download(paperWith("W42", std::nullopt)), file);
    EXPECT_EQ(m_server.requests().size(), 1u);
}

// A kept file that is no PDF (a page saved under the paper's name, a download cut short by
// hand) is kept aside and the paper fetched again, rather than failing every later reading.
TEST_F(PaperFilesTest, ABrokenKeptFileIsMovedAsideAndDownloadedAgain)
{
    m_server.serve("/owls.pdf", {200, kPDF, {}, {}});
    struct Case {
        std::string kept;
        bool hasLink;
        std::optional<PaperFileError::Kind> failure;
    } cases[] = {
        {"<!DOCTYPE html><html>Sign in</html>", true, std::nullopt},
        {"", true, std::nullopt},
        {"%PDF", true, std::nullopt},
        {"<html>", false, PaperFileError::Kind::noPDF},
    };
    for (const Case& c : cases) {
        removeFileIfPresent(papers());
        m_server.reset();
        m_server.serve("/owls.pdf", {200, kPDF, {}, {}});
        fs::create_directories(papers());
        writeFileAtomically(papers() / "W42.pdf", c.kept);
        const Paper owls = c.hasLink ? paper("/owls.pdf") : paperWith("W42", std::nullopt);
        EXPECT_EQ(files().keptPDF(owls), std::nullopt) << c.kept;
        try {
            EXPECT_EQ(readFile(files().download(owls)), kPDF) << c.kept;
            EXPECT_FALSE(c.failure) << c.kept;
        } catch (const PaperFileError& error) {
            EXPECT_EQ(std::optional(error.kind()), c.failure) << c.kept;
        }
        EXPECT_EQ(m_server.requests().size(), c.hasLink ? 1u : 0u) << c.kept;

        // The broken file is aside under a name of its own, with its bytes as they were.
        std::vector<fs::path> names = entries(papers());
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), c.failure ? 1u : 2u) << c.kept;
        const fs::path aside = names.back();
        EXPECT_THAT(aside.string(), ::testing::StartsWith("W42.pdf.unreadable-")) << c.kept;
        EXPECT_EQ(readFile(papers() / aside), c.kept);
        if (!c.failure) {
            EXPECT_EQ(names.front(), "W42.pdf");
        }
    }

    // A kept file that starts like a PDF is trusted as it stands: nothing is fetched.
    m_server.reset();
    writeFileAtomically(papers() / "W42.pdf", "%PDF-cut short");
    EXPECT_EQ(readFile(files().download(paper("/owls.pdf"))), "%PDF-cut short");
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(PaperFilesTest, FollowsRedirectsOverHTTPOnly)
{
    m_server.serve("/doi", LoopbackHTTPServer::redirect("/owls.pdf"));
    m_server.serve("/owls.pdf", {200, kPDF, {}, {}});
    m_server.serve("/to-file", LoopbackHTTPServer::redirect("file:///etc/hostname"));
    EXPECT_EQ(readFile(files().download(paper("/doi"))), kPDF);
    EXPECT_EQ(m_server.requests().size(), 2u);
    try {
        files().download(paper("/to-file", "W43"));
        FAIL() << "a redirect to a file was followed";
    } catch (const PaperFileError& error) {
        EXPECT_EQ(error.kind(), PaperFileError::Kind::unreachable);
    }
}

// Many sites set a cookie and send the client round again, to the same address or on to the PDF,
// and give the PDF only to one that sends the cookie back, as a browser does; without it the
// rounds go on until the redirects run out. A cookie lives only as long as its download.
TEST_F(PaperFilesTest, ACookieSetOnTheWayIsSentOnTheRedirectsThatFollow)
{
    const std::string setCookie = "Set-Cookie";
    m_server.serve("/again.pdf",
                   {302, "", {{"Location", "/again.pdf"}, {setCookie, "seen=1; Path=/"}}, {}});
    m_server.serveWithCookie("/again.pdf", "seen=1", {200, kPDF, {}, {}});
    m_server.serve("/landing",
                   {302, "", {{"Location", "/owls.pdf"}, {setCookie, "session=7; Path=/"}}, {}});
    m_server.serve("/owls.pdf", LoopbackHTTPServer::redirect("/landing"));
    m_server.serveWithCookie("/owls.pdf", "session=7", {200, kPDF, {}, {}});
    struct Case {
        const char* path;
        const char* id;
        size_t requests;
    } cases[] = {{"/again.pdf", "W1", 2}, {"/landing", "W2", 2}, {"/owls.pdf", "W3", 3}};
    for (const Case& c : cases) {
        const size_t before = m_server.requests().size();
        try {
            EXPECT_EQ(readFile(files().download(paper(c.path, c.id))), kPDF) << c.path;
        } catch (const PaperFileError& error) {
            ADD_FAILURE() << c.path << ": " << error.what();
        }
        const auto requests = m_server.requests();
        ASSERT_GT(requests.size(), before) << c.path;
        EXPECT_EQ(requests.size() - before, c.requests) << c.path;
        // The first request of each download sends no cookie of an earlier one.
        EXPECT_EQ(requests[before].header("Cookie"), std::nullopt) << c.path;
    }
}

// Each answer that brings no PDF is told for what it is, with what the person can do about it;
// nothing is left behind and nothing is asked twice.
TEST_F(PaperFilesTest, FailedDownloadsSayWhyAndLeaveNothingBehind)
{
    using Kind = PaperFileError::Kind;
    m_server.serve("/page", {200, "<!DOCTYPE html><html>Sign in</html>", {}, {}});
    m_server.serve("/to-sign-in", LoopbackHTTPServer::redirect("/page"));
    m_server.serve("/four-bytes", {200, "%PDF", {}, {}});
    m_server.serve("/bad-request", {400, kPDF, {}, {}});
    m_server.serve("/retry-after", {429, "", {{"Retry-After", "3600"}}, {}});
    // A refusal with a page longer than the limit of a PDF says what its status says.
    m_server.serve("/long-refusal", {403, std::string(4096, 'x'), {}, {}});
    struct Case {
        std::optional<std::string> pdfURL;
        Kind kind;
    } cases[] = {
        {std::nullopt, Kind::noPDF},
        {m_server.url("/page"), Kind::notAPDF},
        {m_server.url("/to-sign-in"), Kind::notAPDF},
        {m_server.url("/four-bytes"), Kind::notAPDF},
        {m_server.url("/401"), Kind::refused},
        {m_server.url("/403"), Kind::refused},
        {m_server.url("/long-refusal"), Kind::refused},
        {m_server.url("/404"), Kind::gone},
        {m_server.url("/410"), Kind::gone},
        {m_server.url("/429"), Kind::unavailable},
        {m_server.url("/retry-after"), Kind::unavailable},
        {m_server.url("/500"), Kind::unavailable},
        {m_server.url("/502"), Kind::unavailable},
        {m_server.url("/503"), Kind::unavailable},
        {m_server.url("/bad-request"), Kind::unreachable},
        {"file:///etc/hostname", Kind::unreachable},
        {"not an address", Kind::unreachable},
    };
    for (int status : {401, 403, 404, 410, 429, 500, 502, 503})
        m_server.serve("/" + std::to_string(status), {status, kPDF, {}, {}});
    const PaperFiles limited(papers(), HTTPClient(), 1024);
    for (const Case& c : cases) {
        const std::string name = c.pdfURL.value_or("no link");
        const size_t before = m_server.requests().size();
        try {
            limited.download(paperWith("W42", c.pdfURL));
            ADD_FAILURE() << name << " downloaded";
        } catch (const PaperFileError& error) {
            EXPECT_EQ(error, PaperFileError(c.kind)) << name;
        }
        EXPECT_FALSE(fs::exists(papers())) << name;
        // One request, and one more for the redirect: a refusal is never tried again.
        EXPECT_LE(m_server.requests().size() - before, name.ends_with("/to-sign-in") ? 2u : 1u)
            << name;
    }
    struct Text {
        Kind kind;
        std::string_view sentence;
    } texts[] = {
        {Kind::noPDF,
         "This paper has no open-access PDF. Open it in the browser to read it there."},
        {Kind::notAPDF,
         "The PDF link answered with a web page, not a PDF. Open it in the browser to read it "
         "there."},
        {Kind::unreachable, "The PDF did not download. Check the connection and try again."},
        {Kind::refused,
         "The PDF's site refused the download; it may ask for a sign-in or a subscription. Open "
         "it in the browser to read it there."},
        {Kind::gone,
         "The PDF is no longer at its link. Open the paper in the browser to find it there."},
        {Kind::unavailable, "The PDF's site is busy or down just now. Try again later."},
        {Kind::tooLarge,
         "The PDF is too large for Tollin to keep. Open it in the browser to read it there."},
    };
    for (const Text& t : texts) {
        EXPECT_EQ(PaperFileError(t.kind).description(), t.sentence);
        EXPECT_STREQ(PaperFileError(t.kind).what(), std::string(t.sentence).c_str());
    }
}

// A PDF longer than the limit fails as one too large to keep, not as a connection to check,
// whether its length was announced or found while it arrived, and what was written of it is gone.
TEST_F(PaperFilesTest, APDFOverTheLimitFailsAndLeavesNothingBehind)
{
    const std::string large = kPDF + std::string(4096, 'x');
    m_server.serve("/announced.pdf", {200, large, {}, {}});
    m_server.serve("/unannounced.pdf", {200, large, {}, {}, false, true});
    const PaperFiles limited(papers(), HTTPClient(), 1024);
    for (const char* path : {"/announced.pdf", "/unannounced.pdf"}) {
        try {
            limited.download(paperWith("W42", m_server.url(path)));
            ADD_FAILURE() << path << " downloaded";
        } catch (const PaperFileError& error) {
            EXPECT_EQ(error, PaperFileError(PaperFileError::Kind::tooLarge)) << path;
        }
        EXPECT_FALSE(fs::exists(papers())) << path;
    }
    m_server.serve("/small.pdf", {200, kPDF, {}, {}});
    EXPECT_TRUE(fs::exists(limited.download(paperWith("W43", m_server.url("/small.pdf")))));
}

// A PDF the disk cannot hold (here a limit on the size of files) fails as one this computer could
// not keep, not as a network failure that trying again would mend, and what was written of it is
// gone; with room again the same paper downloads.
TEST_F(PaperFilesTest, APDFTheDiskCannotHoldIsNotKeptAndIsToldAsSuch)
{
    // The filler lies inside the file, which still ends as a PDF does.
    const std::string large = "%PDF-1.7\n%" + std::string(256 * 1024, 'x') + "\n" + kPDF;
    m_server.serve("/large.pdf", {200, large, {}, {}});
    {
        test::FileSizeLimit limit(16 * 1024);
        try {
            files().download(paper("/large.pdf"));
            ADD_FAILURE() << "downloaded";
        } catch (const PaperFileError& error) {
            EXPECT_EQ(error, PaperFileError(PaperFileError::Kind::notSaved));
        }
    }
    EXPECT_FALSE(fs::exists(papers()));
    EXPECT_EQ(PaperFileError(PaperFileError::Kind::notSaved).description(),
              "The PDF could not be saved on this computer. Check that the disk has room and try "
              "again.");
    EXPECT_EQ(fs::file_size(files().download(paper("/large.pdf"))), large.size());
}

// A body cut short by the server arrives without an error when nothing tells its length: it ends
// where the connection closed, or at a Content-Length shorter than the file. It starts like a PDF
// but must not be kept as the paper's file; a complete PDF is kept however it was sent.
TEST_F(PaperFilesTest, ADownloadCutShortIsNotKept)
{
    const std::string cut = kPDF.substr(0, kPDF.size() - 8);
    const std::string padded = kPDF + std::string(1000, '\0');
    // kPDF as gzip compresses it.
    const std::string gzipped(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x53\x0d\x70\x71\xd3\x35\xd4\x33\xe7\x32"
        "\x54\x30\x50\xc8\x4f\xca\x52\xb0\xb1\x51\xd0\x0f\xa9\x2c\x48\x55\xd0\x77\x4e\x2c"
        "\x49\xcc\xc9\x4f\x57\xb0\xb3\x53\x48\xcd\x4b\x01\xca\x71\xa9\xaa\xba\xfa\xbb\x71"
        "\x01\x00\xa3\x9a\xd7\xbf\x33\x00\x00\x00",
        70);
    const std::pair<std::string, std::string> encoded{"Content-Encoding", "gzip"};
    const std::string length = "Content-Length";
    struct Case {
        const char* path;
        LoopbackHTTPServer::Response response;
        std::optional<std::string> kept;
    } cases[] = {
        {"/closed-early.pdf", {200, cut, {}, {}, false, true}, std::nullopt},
        {"/short-length.pdf",
         {200, kPDF, {{length, std::to_string(cut.size())}}, {}, false, true},
         std::nullopt},
        {"/long-length.pdf",
         {200, kPDF, {{length, std::to_string(kPDF.size() + 100)}}, {}, false, true},
         std::nullopt},
        {"/gzip-closed-early.pdf",
         {200, gzipped.substr(0, 40), {encoded}, {}, false, true},
         std::nullopt},
        {"/whole-without-length.pdf", {200, kPDF, {}, {}, false, true}, kPDF},
        {"/padded.pdf", {200, padded, {}, {}}, padded},
        {"/gzip.pdf", {200, gzipped, {encoded}, {}}, kPDF},
    };
    for (const Case& c : cases) {
        removeFileIfPresent(papers());
        m_server.reset();
        m_server.serve(c.path, c.response);
        const Paper sent = paper(c.path);
        try {
            EXPECT_EQ(readFile(files().download(sent)), c.kept) << c.path;
            EXPECT_EQ(files().keptPDF(sent), papers() / "W42.pdf") << c.path;
        } catch (const PaperFileError& error) {
            EXPECT_EQ(c.kept, std::nullopt) << c.path << " was not kept";
            EXPECT_EQ(error, PaperFileError(PaperFileError::Kind::unreachable)) << c.path;
            EXPECT_FALSE(fs::exists(papers())) << c.path;
        }
    }
}

TEST_F(PaperFilesTest, CancelledDownloadLeavesNoFileAndNoFolder)
{
    m_server.serve("/slow.pdf", {200, kPDF, {}, 6});
    CancelToken cancel;
    std::thread canceller([&] {
        m_server.waitForRequests(1);
        cancel.cancel();
    });
    EXPECT_THROW(files().download(paper("/slow.pdf"), cancel), CancelledError);
    canceller.join();
    EXPECT_FALSE(fs::exists(papers()));
}

// Another download (say, of the tool) may put the paper's file in place while this one runs: a
// failure must leave that file alone, and a success replaces it only with a complete PDF.
TEST_F(PaperFilesTest, AFileThatAppearsMeanwhileIsReplacedOnlyByACompleteOne)
{
    const std::string earlier = "%PDF-earlier";
    for (bool cancelled : {true, false}) {
        m_server.reset();
        removeFileIfPresent(papers());
        m_server.serve("/slow.pdf", {200, kPDF, {}, 6});
        CancelToken cancel;
        std::thread other([&] {
            m_server.waitForRequests(1);
            fs::create_directories(papers());
            writeFileAtomically(papers() / "W42.pdf", earlier);
            if (cancelled)
                cancel.cancel();
            else
                m_server.releaseStalled();
        });
        std::optional<std::string> result;
        try {
            result = readFile(files().download(paper("/slow.pdf"), cancel));
        } catch (const CancelledError&) {
        }
        other.join();
        EXPECT_EQ(readFile(papers() / "W42.pdf"), cancelled ? earlier : kPDF);
        EXPECT_EQ(result, cancelled ? std::nullopt : std::optional<std::string>(kPDF));
        EXPECT_THAT(entries(papers()), ::testing::ElementsAre("W42.pdf"));
    }
}

} // namespace
} // namespace tollin
