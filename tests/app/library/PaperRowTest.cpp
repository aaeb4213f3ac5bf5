#include "PaperRow.h"

#include "HostileText.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace tollin {
namespace {

Paper paper(std::vector<std::string> authors = {}, std::int64_t citations = 1)
{
    Paper paper;
    paper.id = "W1";
    paper.title = "Attention";
    paper.authors = std::move(authors);
    paper.citations = citations;
    paper.url = "https://openalex.org/W1";
    return paper;
}

// The row painted 600 wide on white.
QImage drawnRow(const PaperRow& row)
{
    QImage image(600, row.height(600), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    row.paint(painter, image.rect(), false, false, -1);
    return image;
}

TEST(PaperRow, MetaLines)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        const char* name;
        PaperRow row;
        QString meta;
    };
    auto with = [](Paper p, auto change) {
        PaperRow row{std::move(p), false, std::nullopt, {}, false};
        change(row);
        return row;
    };
    const std::vector<Case> cases = {
        {"bare", with(paper(), [](PaperRow&) {}), "1 citation"},
        {"two authors", with(paper({"Ada  Ray", "Bo Lee"}, 0), [](PaperRow&) {}),
         "Ray, Lee \u00b7 0 citations"},
        {"three authors",
         with(paper({"Ada Ray", "Bo Lee", "Cy Moss"}, 1204),
              [](PaperRow& r) {
                  r.paper.year = 2017;
                  r.paper.venue = "NeurIPS";
              }),
         "Ray, Lee et al. \u00b7 2017 \u00b7 NeurIPS \u00b7 1,204 citations"},
        {"one author, readable", with(paper({"Plato"}, 2), [](PaperRow& r) { r.readable = true; }),
         "Plato \u00b7 2 citations \u00b7 PDF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.row.metaLine(english), c.meta) << c.name;
}

TEST(PaperRow, LastNamesSplitAtSpacesOnly)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"Ashish Vaswani", "Vaswani"},
        {"Jean Paul Sartre", "Sartre"},
        {"Grace Hopper ", "Hopper"},
        {"Plato", "Plato"},
        {"", ""},
        {"   ", "   "},
        {"Ada\tLovelace", "Ada\tLovelace"},
        {"Ada\u00a0Lovelace", "Ada\u00a0Lovelace"},
    };
    for (const auto& [name, last] : cases)
        EXPECT_EQ(PaperRow::lastName(name), last) << name.toStdString();
}

// The paper service may send a venue or an author's name of megabytes (its answers are read up
// to 32 MB). The meta line shows a line's worth of it, so a row with such a text is drawn exactly
// as one whose text is only that long, and each paint shapes no more than that: shaping all of
// it took most of a minute a paint here, the window stalled, and this test ran into its
// time-out.
TEST(PaperRow, AMetaLineOfMegabytesIsDrawnAsItsFirstLine)
{
    using test::repeatedWords;
    const std::string huge = repeatedWords(4'000'000);
    const std::string line = repeatedWords(1'000);
    for (const bool venue : {true, false}) {
        PaperRow big{paper(), false, std::nullopt, {}, false};
        PaperRow small = big;
        if (venue) {
            big.paper.venue = huge;
            small.paper.venue = line;
        } else {
            big.paper.authors = {"Ann " + huge};
            small.paper.authors = {"Ann " + line};
        }
        // Drawn again, as the list does when the pointer passes over the row.
        const QImage expected = drawnRow(small);
        for (int paint = 0; paint < 2; ++paint)
            EXPECT_EQ(drawnRow(big), expected) << (venue ? "venue" : "author");
    }
    EXPECT_EQ(PaperRow::lastName(QString::fromStdString("Ann " + huge)), "owlish");
}

// A venue, an author's name and a citation's reason come from the paper service or an agent and
// may hold line breaks and tabs. Each line of the row is drawn as one line, each break a space
// between words: a line break started a second line drawn over the title and the abstract, and a
// line separator ran the words on either side of it together.
TEST(PaperRow, ABreakInAFactIsDrawnAsASpace)
{
    // A row whose facts hold `text`, with an abstract under the meta line and a citing node. Only
    // a space ends a last name, so the second author's is the whole of "Lee<text>Moss"; the same
    // meta line is written with no authors at all where the text holds no break.
    auto row = [](const std::string& text, bool authors) {
        PaperRow row{paper(), false, std::nullopt, {}, false};
        if (authors) {
            row.paper.authors = {"Ada Ray", "Lee" + text + "Moss"};
            row.paper.venue = "Neural" + text + "Systems";
        } else {
            row.paper.venue = "Ray, Lee" + text + "Moss \u00b7 Neural" + text + "Systems";
        }
        row.paper.abstract = "We map owls.";
        row.citing.push_back({{"E1", "P1", std::nullopt, "Cosine warmup", "the " + text + " grid"},
                              QString::fromStdString("Owl " + text + " maps")});
        return row;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\n", " "}, {"\r\n", "  "}, {"\t", " "}, {"\u2028", " "}, {"\u2029", " "},
    };
    for (const auto& [broken, spaced] : cases) {
        SCOPED_TRACE(testing::PrintToString(broken));
        EXPECT_EQ(drawnRow(row(broken, true)), drawnRow(row(spaced, false)));
    }
}

TEST(PaperRow, BookmarkTitles)
{
    EXPECT_EQ(bookmarkTitle(false, std::nullopt), "Save to Library");
    EXPECT_EQ(bookmarkTitle(false, QString("Vision")), "Save to Vision");
    EXPECT_EQ(bookmarkTitle(true, std::nullopt), "Remove from Library");
    EXPECT_EQ(bookmarkTitle(true, QString("Vision")), "Remove from Vision");
}

TEST(PaperRow, MenuEntries)
{
    using Action = PaperMenuEntry::Action;
    auto actions = [](const PaperRow& row) {
        std::vector<Action> actions;
        for (const PaperMenuEntry& entry : row.menuEntries())
            actions.push_back(entry.action);
        return actions;
    };
    PaperRow bare{paper(), true, QString("Vision"), {}, false};
    EXPECT_EQ(actions(bare), (std::vector<Action>{Action::openInBrowser, Action::divider,
                                                  Action::copyLink, Action::divider,
                                                  Action::toggleSaved}));
    EXPECT_EQ(bare.menuEntries().back().title, "Remove from Vision");

    PaperRow full = bare;
    full.paper.doi = "10.1/x";
    full.paper.pdfURL = "https://arxiv.org/pdf/1";
    full.readable = true;
    full.saved = false;
    full.scope.reset();
    EXPECT_EQ(actions(full),
              (std::vector<Action>{Action::read, Action::openInBrowser, Action::openPDFInBrowser,
                                   Action::divider, Action::copyDOI, Action::copyLink,
                                   Action::divider, Action::toggleSaved}));
    std::vector<QString> titles;
    for (const PaperMenuEntry& entry : full.menuEntries())
        titles.push_back(entry.title);
    EXPECT_EQ(titles, (std::vector<QString>{"Read in Tollin", "Open in Browser",
                                            "Open PDF in Browser", "", "Copy DOI", "Copy Link", "",
                                            "Save to Library"}));

    // A downloaded file without a PDF address: reading, but no PDF to open in the browser.
    PaperRow downloaded = bare;
    downloaded.readable = true;
    const std::vector<Action> reading = actions(downloaded);
    EXPECT_EQ(reading.front(), Action::read);
    EXPECT_EQ(std::count(reading.begin(), reading.end(), Action::openPDFInBrowser), 0);
}

TEST(PaperRow, CitationNodesNameTheirProjectOnlyWhenGiven)
{
    CitationNode node{{"E1", "P1", std::nullopt, "Cosine warmup", "baseline schedule"},
                      QString("Vision")};
    EXPECT_EQ(node.name(), "Vision \u203a Cosine warmup");
    EXPECT_EQ(node.toolTip(), "Show Cosine warmup in its experiment tree");
    EXPECT_EQ(node.accessibleName(), "Cited by Cosine warmup: baseline schedule");
    node.project.reset();
    EXPECT_EQ(node.name(), "Cosine warmup");
}

// A long title takes two lines at most; the row grows with its abstract and citing nodes.
TEST(PaperRow, HeightsFollowTheText)
{
    PaperRow row{paper(), false, std::nullopt, {}, false};
    const int one = row.height(600);
    row.paper.title = std::string(400, 'w') + " " + std::string(400, 'x');
    const int two = row.height(600);
    EXPECT_GT(two, one);
    row.paper.title += " " + std::string(400, 'y');
    EXPECT_EQ(row.height(600), two);
    row.paper.abstract = "short";
    const int withAbstract = row.height(600);
    EXPECT_GT(withAbstract, two);
    row.citing.push_back({{"E1", "P1", std::nullopt, "Node", "because"}, std::nullopt});
    const int withCitation = row.height(600);
    EXPECT_GT(withCitation, withAbstract);
    const QRect rect(0, 0, 600, withCitation);
    const QRect line = row.citationRect(rect, 0);
    EXPECT_EQ(row.citationAt(rect, line.center()), 0);
    EXPECT_EQ(row.citationAt(rect, PaperRow::bookmarkRect(rect).center()), -1);
}

} // namespace
} // namespace tollin
