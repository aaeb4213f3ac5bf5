#include "PDFFinder.h"

#include "Files.h"
#include "PDFPageView.h"
#include "TemporaryFolder.h"
#include "TextPDF.h"

#include <QPdfDocument>
#include <QTest>

#include <gmock/gmock.h>

#include <algorithm>

namespace tollin {
namespace {

// A document kept in a file, its page view and the finder over both.
struct Finding {
    test::TemporaryFolder folder;
    QString file;
    QPdfDocument document;
    std::unique_ptr<PDFFinder> finder = std::make_unique<PDFFinder>();
    std::unique_ptr<PDFPageView> view;

    explicit Finding(const QStringList& pages)
    {
        const QByteArray pdf = textPDF(QStringLiteral("Notes"), pages);
        writeFileAtomically(folder / "paper.pdf", std::string_view(pdf.constData(), pdf.size()));
        file = QString::fromStdString((folder / "paper.pdf").string());
        document.load(file);
        view =
            std::make_unique<PDFPageView>(&document, *finder, HeldFile::open(folder / "paper.pdf"));
        view->resize(800, 600);
    }

    void search(const QString& query)
    {
        finder->setQuery(query);
        finder->search();
    }
    bool settled()
    {
        return QTest::qWaitFor([&] { return !finder->isSearching(); }, 10000);
    }
};

TEST(PDFFinder, FindsEveryPlaceIgnoringCaseOnly)
{
    Finding f({QStringLiteral("Na\u00efve owls. NA\u00cfVE OWLS. naive owls."),
               QStringLiteral("The owl's nest.\nOwls rest on the second line.")});
    struct Case {
        QString text;
        std::vector<int> pages;
    } cases[] = {
        {"na\u00efve", {0, 0}},      // capitals of an accented letter too
        {"naive", {0}},              // the accent counts
        {"owls", {0, 0, 0, 1}},
        {"owls.", {0, 0, 0}},
        {"owl", {0, 0, 0, 1, 1}},
        {"nest. owls", {1}},         // a phrase broken over two lines
        {"nest.\nowls", {1}},        // its line break as a copy from the page gives it
        {"nest.\r\nowls", {1}},
        {"owls\nrest", {}},          // a line break is the end of a line
        {"zebra", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<int> pages;
        for (const PDFMatch& match : PDFFinder::findAll(f.document, c.text)) {
            pages.push_back(match.page);
            EXPECT_FALSE(match.rects.isEmpty()) << c.text.toStdString();
        }
        EXPECT_EQ(pages, c.pages) << c.text.toStdString();
    }
    CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(PDFFinder::findAll(f.document, "owls", cancel), CancelledError);

    // Spaces and tabs go from both ends; a line break stays.
    EXPECT_EQ(PDFFinder::trimmed(" \t owls \n\t "), "owls \n");
}

// The matches come in batches, the first page that has any on its own, so the first match is
// selected while the rest are still being found; the batches together are the whole result.
TEST(PDFFinder, MatchesArriveInBatchesTheFirstAtOnce)
{
    QStringList pages = {QStringLiteral("Nothing to find here.")};
    for (int page = 1; page < 40; ++page)
        pages.append(QStringLiteral("owls hunt owls rest ").repeated(20));
    Finding f(pages);
    const size_t perPage = 40;

    std::vector<std::vector<PDFMatch>> batches;
    PDFFinder::findAll(f.document, "owls", {}, [&](std::vector<PDFMatch> batch) {
        batches.push_back(std::move(batch));
    });
    ASSERT_GE(batches.size(), 2u);
    EXPECT_EQ(batches[0].size(), perPage);
    EXPECT_EQ(batches[0].back().page, 1);
    std::vector<PDFMatch> joined;
    for (const auto& batch : batches)
        joined.insert(joined.end(), batch.begin(), batch.end());
    EXPECT_EQ(joined.size(), 39 * perPage);
    EXPECT_TRUE(std::is_sorted(joined.begin(), joined.end(),
                               [](const auto& a, const auto& b) { return a.page < b.page; }));
    EXPECT_EQ(joined, PDFFinder::findAll(f.document, "owls"));

    std::vector<size_t> foundWhenSelected;
    QObject::connect(f.finder.get(), &PDFFinder::currentChanged, [&] {
        if (f.finder->current())
            foundWhenSelected.push_back(f.finder->matches().size());
    });
    f.search("owls");
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(foundWhenSelected, std::vector<size_t>{perPage});
    EXPECT_EQ(f.finder->current(), 0);
    EXPECT_EQ(f.finder->matches(), joined);
}

// A newer search or a clear supersedes the one running: its matches never arrive. The finder
// going away while its worker reads is safe.
TEST(PDFFinder, LateMatchesOfASupersededSearchAreDropped)
{
    QStringList pages;
    for (int page = 0; page < 60; ++page)
        pages.append(QStringLiteral("owls hunt owls rest owls fly ").repeated(40));
    Finding f(pages);

    f.search("owls");
    f.search("hunt");
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.finder->matches().size(), 60u * 40u);
    EXPECT_EQ(f.finder->lastQuery(), "hunt");

    f.search("fly");
    f.finder->clear();
    QTest::qWait(500);
    EXPECT_TRUE(f.finder->matches().empty());
    EXPECT_EQ(f.finder->current(), std::nullopt);

    f.search("rest");
    f.view.reset();
    f.finder.reset(); // the worker still reads its own document
    QTest::qWait(200);
}

// Next and previous while the matches are still being found: a step past the last match found so
// far waits for the next one to arrive, and a step back before the first goes to the document's
// last match once the search has read every page, rather than wrapping within the part read.
TEST(PDFFinder, StepsPastTheEndWhileSearchingWaitForTheRest)
{
    QStringList pages = {QStringLiteral("owls hunt. owls rest.")};
    for (int page = 1; page < 60; ++page)
        pages.append(QStringLiteral("Nothing to find on this page at all. ").repeated(60));
    pages.append(QStringLiteral("The last owls."));
    Finding f(pages);
    const int lastPage = static_cast<int>(pages.size()) - 1;

    struct Case {
        const char* name;
        std::vector<int> steps; // taken once the first page's two matches are in
        int wanted;             // the match selected in the end
    } cases[] = {
        {"on past the last found", {+1, +1}, 2},
        {"back before the first", {-1}, 2},
        {"on past it and back again", {+1, +1, -1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.finder->clear();
        f.search("owls");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.finder->matches().empty(); }, 10000));
        ASSERT_EQ(f.finder->matches().size(), 2u);
        for (int by : c.steps)
            f.finder->step(by);
        ASSERT_TRUE(f.finder->isSearching()) << "the search ended before the steps were taken";
        ASSERT_TRUE(f.settled());
        ASSERT_EQ(f.finder->matches().size(), 3u);
        EXPECT_EQ(f.finder->current(), c.wanted);
        // The view went to it: the last page is in sight.
        if (c.wanted == 2) {
            EXPECT_TRUE(f.view->pageRect(lastPage).intersects(f.view->viewport()->rect()));
        }
    }
}

} // namespace
} // namespace tollin
