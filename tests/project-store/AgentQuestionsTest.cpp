/*
 * Checks how an agent's question sets are written to JSON and read back, and how the store moves
 * each set through its statuses. The JSON and answer tests work on plain values; the others go
 * through the store, asking sets for a conversation, ending them by answer, dismissal or
 * withdrawal, and reading them back by id or through the list of open ones. A set starts open and
 * leaves that status at most once, so the order of the calls decides what each test expects.
 */
#include <gmock/gmock.h>

#include "StoreFixture.h"

namespace tollin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<Question> sampleQuestions()
{
    // One question has no detail and the other has one, and only one option has a description, so
    // a round trip covers both present and absent optionals.
    return {{"Which optimizer?", std::nullopt, {{"Adam", std::nullopt}, {"SGD", "with momentum"}}, false},
            {"Which datasets?", std::string("pick any"), {{"CIFAR", std::nullopt}}, true}};
}

TEST(QuestionsJSON, IsCanonical)
{
    // Keys come out in alphabetical order without spaces, and an absent detail or description is
    // left out rather than written as null.
    EXPECT_EQ(questionsJSON({{"Q?", std::nullopt, {{"A", std::nullopt}}, false}}),
              R"([{"multiSelect":false,"options":[{"label":"A"}],"question":"Q?"}])");
    // An empty detail is still written, which keeps it distinct from an absent one.
    EXPECT_EQ(questionsJSON({{"Q?", std::string(""), {{"A", std::string("d")}}, true}}),
              R"([{"detail":"","multiSelect":true,"options":[{"description":"d","label":"A"}],"question":"Q?"}])");
    EXPECT_EQ(questionsFromJSON(questionsJSON(sampleQuestions())), sampleQuestions());

    // One faulty part makes the whole text unreadable: a top level that is no array, missing keys,
    // a multiSelect that is no boolean, or an option without a label.
    for (const char* bad : {"{}", R"([{"question":"Q"}])",
                            R"([{"question":"Q","options":[],"multiSelect":"no"}])",
                            R"([{"question":"Q","options":[{"description":"d"}],"multiSelect":false}])"})
        EXPECT_EQ(questionsFromJSON(bad), std::nullopt) << bad;
    // Reading is laxer than writing: a null detail, an unknown key and an empty list of options
    // all pass.
    EXPECT_TRUE(questionsFromJSON(R"([{"question":"Q","options":[],"multiSelect":false,"detail":null,"x":1}])"));
}

// A chosen option is enough to make an answer count, even beside blank text. Text alone counts
// only if something besides whitespace is in it, and U+3000, the ideographic space, is whitespace
// here too.
TEST(Answer, IsEmpty)
{
    struct Case {
        Answer answer;
        bool empty;
    } cases[] = {
        {{{}, std::nullopt}, true},
        {{{}, std::string(" \n\t\u3000")}, true},
        {{{"Adam"}, std::nullopt}, false},
        {{{"Adam"}, std::string(" ")}, false},
        {{{}, std::string(" x ")}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer.isEmpty(), c.empty) << answersJSON({c.answer});
}

class Questions : public test::StoreFixture {
protected:
    // The base class is built first, so its store and project are ready for this initializer.
    Conversation conversation = store.createConversation(project.id, "c", "Codex");
};

TEST_F(Questions, RepeatedAskWaitsOnTheOpenSet)
{
    AgentQuestions first = store.askQuestions(sampleQuestions(), conversation.id);
    EXPECT_EQ(first.status, AgentQuestions::Status::open);
    // Equality covers the id, so this proves that the open set itself came back, not a copy under
    // a new id.
    EXPECT_EQ(store.askQuestions(sampleQuestions(), conversation.id), first);
    EXPECT_THAT(store.openQuestions(conversation.id), ElementsAre(first));

    // Anything different is a different set: option order, absent versus empty detail.
    auto reordered = sampleQuestions();
    std::swap(reordered[0].options[0], reordered[0].options[1]);
    auto emptyDetail = sampleQuestions();
    emptyDetail[0].detail = "";
    EXPECT_NE(store.askQuestions(reordered, conversation.id).id, first.id);
    EXPECT_NE(store.askQuestions(emptyDetail, conversation.id).id, first.id);
    // Another conversation asks its own.
    Conversation other = store.createConversation(project.id, "o", "Codex");
    EXPECT_NE(store.askQuestions(sampleQuestions(), other.id).id, first.id);
    // The first, reordered and empty-detail sets make three; the other conversation's set is not
    // counted.
    EXPECT_EQ(store.openQuestions(conversation.id).size(), 3u);

    // Once the first set has left open, the same questions make a new set.
    store.dismissQuestions(first.id);
    AgentQuestions again = store.askQuestions(sampleQuestions(), conversation.id);
    EXPECT_NE(again.id, first.id);
}

TEST_F(Questions, AnswerDismissWithdrawOnlyWhileOpen)
{
    AgentQuestions a = store.askQuestions(sampleQuestions(), conversation.id);
    AgentQuestions b = store.askQuestions({{"B?", std::nullopt, {}, false}}, conversation.id);
    AgentQuestions c = store.askQuestions({{"C?", std::nullopt, {}, false}}, conversation.id);
    Conversation other = store.createConversation(project.id, "o", "Codex");
    // The same questions as the first set, but in another conversation, show that withdrawing
    // stays within one conversation.
    AgentQuestions elsewhere = store.askQuestions(sampleQuestions(), other.id);

    // One answer for each question, in order: a chosen label, then free text.
    const std::vector<Answer> answers = {{{"Adam"}, std::nullopt}, {{}, std::string("ImageNet")}};
    store.answerQuestions(a.id, answers);
    store.dismissQuestions(b.id);
    // Only the third set is still open here, so it alone becomes withdrawn.
    store.withdrawOpenQuestions(conversation.id);
    // Too late: each set keeps the status it reached first.
    store.answerQuestions(c.id, answers);
    store.dismissQuestions(a.id);
    // An id that no set has is ignored without an exception.
    store.answerQuestions(newId(), answers);

    EXPECT_EQ(store.questions(a.id)->status, AgentQuestions::Status::answered);
    EXPECT_EQ(store.questions(a.id)->answers, answers);
    EXPECT_EQ(store.questions(b.id)->status, AgentQuestions::Status::dismissed);
    EXPECT_EQ(store.questions(b.id)->answers, std::nullopt);
    EXPECT_EQ(store.questions(c.id)->status, AgentQuestions::Status::withdrawn);
    EXPECT_EQ(store.questions(c.id)->answers, std::nullopt);
    EXPECT_THAT(store.openQuestions(conversation.id), IsEmpty());
    EXPECT_THAT(store.openQuestions(other.id), ElementsAre(elsewhere));
    EXPECT_EQ(store.questions(newId()), std::nullopt);
}

TEST_F(Questions, UnreadableRows)
{
    AgentQuestions a = store.askQuestions(sampleQuestions(), conversation.id);
    AgentQuestions b = store.askQuestions({{"B?", std::nullopt, {}, false}}, conversation.id);
    raw().write([&](Connection& db) {
        // Unreadable answers cost only the answers: the set is still found and keeps its status.
        db.execute("UPDATE question SET status = 'answered', answers = 'not json' WHERE id = ?", {a.id});
        // Statuses are matched by case, so 'Open' is unknown and the row reads as if it were
        // absent, both by id and in the open list.
        db.execute("UPDATE question SET status = 'Open' WHERE id = ?", {b.id});
    });
    auto read = store.questions(a.id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, AgentQuestions::Status::answered);
    EXPECT_EQ(read->answers, std::nullopt);
    EXPECT_EQ(store.questions(b.id), std::nullopt);
    EXPECT_THAT(store.openQuestions(conversation.id), IsEmpty());
}

} // namespace
} // namespace tollin
