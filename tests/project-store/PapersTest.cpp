/*
 * These tests pin down how papers are written as JSON, saved in a library, linked to projects and
 * cited from experiments. The JSON tests call the conversion functions directly, while the others
 * drive one store and read it back through its library, project and citation queries. Three
 * records are kept apart throughout: the library's paper, its link to a project, and a citation
 * with its own copy of the paper. The checks therefore often look at all three after a single
 * call, and at what stays behind when one goes. One test repeats this with several processes on
 * the same store.
 */
#include "StoreFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <set>

namespace tollin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result depends only on the arguments, so a second call with the same id and title gives an
// equal paper to compare with. The quotes and the line break in the abstract make the JSON round
// trip depend on correct escaping.
Paper samplePaper(const std::string& id, const std::string& title = "Attention")
{
    return Paper{id,
                 title,
                 {"A. Author", "B. Author"},
                 2017,
                 std::string("NeurIPS"),
                 1234,
                 std::string("10.1/abc"),
                 "https://openalex.org/" + id,
                 std::string("https://arxiv.org/pdf/1706.03762"),
                 std::string("We propose a \"new\" model.\nIt works.")};
}

TEST(PaperJSON, RoundTripsAndLeavesAbsentFieldsOut)
{
    Paper full = samplePaper("W1");
    EXPECT_EQ(paperFromJSON(paperJSON(full)), full);

    // Empty optionals must leave their keys out altogether, not write them as null. The empty
    // author list and zero citations are real values and have to survive the round trip.
    Paper bare{"W2", "Bare", {}, std::nullopt, std::nullopt, 0, std::nullopt, "https://x.org/W2",
               std::nullopt, std::nullopt};
    auto object = nlohmann::json::parse(paperJSON(bare));
    for (const char* key : {"year", "venue", "doi", "pdfURL", "abstract"})
        EXPECT_FALSE(object.contains(key)) << key;
    // None of this paper's values holds a space, so a space found here could only come from the
    // formatting.
    EXPECT_EQ(paperJSON(bare).find(' '), std::string::npos); // compact
    EXPECT_EQ(paperFromJSON(paperJSON(bare)), bare);
}

TEST(PaperJSON, UnreadableTexts)
{
    // The required fields without their braces. The helper below puts extra text before the
    // closing brace, so a non-empty extra has to begin with a comma.
    const char* base = R"("id":"W1","title":"T","authors":["a"],"citations":3,"url":"https://x")";
    auto with = [&](const std::string& extra) { return "{" + std::string(base) + extra + "}"; };
    EXPECT_TRUE(paperFromJSON(with("")));
    // A null optional field reads as absent, and an unknown key is ignored.
    EXPECT_TRUE(paperFromJSON(with(R"(,"year":null,"venue":null,"unknown":[1])")));
    // A number written with a decimal point is accepted when it is whole: 2020.0 reads as 2020,
    // while 2020.5 below makes the whole text unreadable.
    EXPECT_EQ(paperFromJSON(with(R"(,"year":2020.0)"))->year, 2020);
    // One bad field refuses the whole paper, even an optional one such as the year. In the last
    // text the empty URL is at fault, not the empty author list, which the bare paper above shows
    // to be readable.
    const std::string unreadable[] = {
        "", "[]", "not json", R"({"id":"W1"})",
        R"({"id":"W1","title":"T","authors":["a"],"url":"https://x"})", // no citations
        with(R"(,"year":"2020")"), with(R"(,"year":2020.5)"), with(R"(,"pdfURL":"has space")"),
        R"({"id":"W1","title":"T","authors":[1],"citations":3,"url":"https://x"})",
        R"({"id":"W1","title":"T","authors":[],"citations":3,"url":""})",
    };
    for (const std::string& text : unreadable)
        EXPECT_EQ(paperFromJSON(text), std::nullopt) << text;
}

class Papers : public test::StoreFixture {};

TEST_F(Papers, SavingKeepsTheFirstRecordAndPlace)
{
    Project other = store.createProject("other", {"/o"});
    store.savePaper(samplePaper("W1"), project.id);
    store.savePaper(samplePaper("W2"), project.id);
    store.savePaper(samplePaper("W1", "Changed title"), project.id);
    store.savePaper(samplePaper("W3"), std::nullopt);
    store.savePaper(samplePaper("W1"), other.id);

    // Newest first by the first save: W1 was saved again after W2 yet stays last, with its old
    // title. W3 was saved without a project, so it shows in the library but in neither project's
    // list.
    EXPECT_THAT(store.library(), ElementsAre(samplePaper("W3"), samplePaper("W2"), samplePaper("W1")));
    EXPECT_THAT(store.projectPapers(project.id), ElementsAre(samplePaper("W2"), samplePaper("W1")));
    auto links = store.paperProjects();
    EXPECT_EQ(links[project.id], (std::vector<std::string>{"W2", "W1"}));
    EXPECT_EQ(links[other.id], (std::vector<std::string>{"W1"}));

    // A project that does not exist: nothing is stored, not even the library row.
    EXPECT_THROW(store.savePaper(samplePaper("W9"), newId()), DatabaseError);
    EXPECT_EQ(store.library().size(), 3u);
}

TEST_F(Papers, RemovingForAProjectOrFromTheLibrary)
{
    Project other = store.createProject("other", {"/o"});
    Experiment node = makeExperiment("baseline");
    store.savePaper(samplePaper("W1"), project.id);
    store.savePaper(samplePaper("W1"), other.id);
    store.cite(samplePaper("W1"), node.id, "the architecture we start from");

    // With a project given, only that project's link goes; the library row and the other project's
    // link stay.
    store.removePaper("W1", other.id);
    EXPECT_THAT(store.projectPapers(other.id), IsEmpty());
    EXPECT_EQ(store.projectPapers(project.id).size(), 1u);
    EXPECT_EQ(store.library().size(), 1u);

    // Without a project, the library row goes and takes the remaining links with it.
    store.removePaper("W1", std::nullopt);
    EXPECT_THAT(store.library(), IsEmpty());
    EXPECT_THAT(store.projectPapers(project.id), IsEmpty());
    EXPECT_TRUE(store.paperProjects().empty());
    // The citations keep their own copy.
    ASSERT_EQ(store.citations(project.id).size(), 1u);
    EXPECT_EQ(store.citations(project.id)[0].paper, samplePaper("W1"));
    EXPECT_EQ(store.citingExperiments()["W1"].size(), 1u);

    store.removePaper("missing", std::nullopt); // no error
}

TEST_F(Papers, CitingSavesLinksAndKeepsTheFirstCitation)
{
    Project other = store.createProject("other", {"/o"});
    Experiment node = makeExperiment("baseline");
    Experiment archived = makeExperiment("old");
    store.setExperimentArchived(archived.id, true);
    // W2 is already in the library but linked only to the other project, so citing it below has to
    // add the link to this one.
    store.savePaper(samplePaper("W2"), other.id);

    store.cite(samplePaper("W1"), node.id, "first reason");
    store.cite(samplePaper("W2"), node.id, "saved elsewhere");
    store.cite(samplePaper("W1", "Newer title"), node.id, "second reason");
    store.cite(samplePaper("W1"), archived.id, "archived node");

    auto citations = store.citations(project.id);
    // Four calls leave three citations, because a paper has one citation per experiment. Citing W1
    // again from the same node replaces the reason but keeps the paper's first copy and its place;
    // the archived node's citation of W1 counts separately. Citations come oldest first, unlike
    // the library.
    ASSERT_EQ(citations.size(), 3u);
    EXPECT_EQ(citations[0].paper, samplePaper("W1")); // the first copy stays
    EXPECT_EQ(citations[0].reason, "second reason");
    EXPECT_EQ(citations[1].paper.id, "W2");
    EXPECT_EQ(citations[2].experimentID, archived.id);

    // Cited papers are in the library and linked to the node's project.
    EXPECT_EQ(store.library().size(), 2u);
    auto links = store.paperProjects()[project.id];
    EXPECT_THAT(links, ::testing::UnorderedElementsAre("W1", "W2"));

    // The archived node's citation is not among the citing experiments.
    auto citing = store.citingExperiments();
    EXPECT_THAT(citing["W1"],
                ElementsAre(CitingExperiment{node.id, project.id, std::nullopt, node.title,
                                             "second reason"}));

    // A node that does not exist: the foreign key rolls the whole citation back.
    EXPECT_THROW(store.cite(samplePaper("W7"), newId(), "r"), DatabaseError);
    EXPECT_EQ(store.library().size(), 2u);

    store.uncite("W2", node.id);
    EXPECT_EQ(store.citations(project.id).size(), 2u);
    EXPECT_EQ(store.library().size(), 2u); // the library and the link stay
}

// Two agents cite the same papers from the same node at once, each from its own process, while
// a third process takes the papers out of the library and puts them back: every citation is
// one row with one of the reasons given, and no citation is lost with the library's copy.
TEST_F(Papers, ProcessesCitingAtOnceLeaveOneRowACitation)
{
    Experiment node = makeExperiment("baseline");
    constexpr int kPapers = 20;
    auto children = test::forkTogether(3, [&](int index, const std::function<void()>& together) {
        // Each child opens a store of its own from the URL instead of using the parent's object.
        // This happens before together(), so the loop holds only the competing calls.
        ProjectStore own(store.url());
        together();
        for (int i = 0; i < kPapers; ++i) {
            const std::string id = "W" + std::to_string(i);
            // Children 0 and 1 cite the same ids in the same order, and child 2 removes and saves
            // each one again.
            if (index < 2) {
                own.cite(samplePaper(id), node.id, "agent " + std::to_string(index));
            } else {
                own.removePaper(id, std::nullopt);
                own.savePaper(samplePaper(id), project.id);
            }
        }
    });
    test::expectChildrenSucceeded(children);

    const std::vector<Citation> citations = store.citations(project.id);
    // The two citing children make 40 calls for 20 papers, so a pair of calls that did not merge
    // into one row would raise the count.
    ASSERT_EQ(citations.size(), static_cast<size_t>(kPapers));
    std::set<std::string> ids;
    for (const Citation& citation : citations) {
        EXPECT_EQ(citation.experimentID, node.id);
        EXPECT_THAT(citation.reason, ::testing::AnyOf("agent 0", "agent 1"));
        ids.insert(citation.paper.id);
    }
    // Twenty distinct ids rule out a duplicate row that hides a lost one.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kPapers));
    // This holds for any interleaving: only child 2 removes papers, and it follows each removal
    // with a save of the same id for this project.
    EXPECT_EQ(store.library().size(), static_cast<size_t>(kPapers));
    EXPECT_EQ(store.paperProjects()[project.id].size(), static_cast<size_t>(kPapers));
}

TEST_F(Papers, UnreadableRowsAreLeftOut)
{
    store.savePaper(samplePaper("W1"), project.id);
    // The row is written past savePaper, which takes a complete Paper. Its JSON has an id but none
    // of the other required fields, so it cannot be read back; the library must skip it and still
    // return W1 instead of failing as a whole.
    raw().write([](Connection& c) {
        c.execute("INSERT INTO library_paper VALUES ('W2', '{\"id\":\"W2\"}', 99999999)");
    });
    EXPECT_THAT(store.library(), ElementsAre(samplePaper("W1")));
}

} // namespace
} // namespace tollin
