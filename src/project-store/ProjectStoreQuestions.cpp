// Agent questions.

#include "Ids.h"
#include "ProjectStore.h"
#include "StoreRows.h"
#include "Time.h"

namespace tollin {

using namespace store_rows;

namespace {

std::optional<AgentQuestions> questionsFromRow(const Row& row)
{
    auto id = idColumn(row, "id");
    auto conversationID = idColumn(row, "conversation_id");
    auto statusWord = row.text("status");
    // A missing word and a word questionStatusFromText does not know both leave the status empty,
    // and the check below then rejects the whole set.
    auto status = statusWord ? questionStatusFromText(*statusWord) : std::nullopt;
    auto questionsText = row.text("questions");
    auto questions = questionsText ? questionsFromJSON(*questionsText) : std::nullopt;
    auto askedAt = row.real("created_at");
    if (!id || !conversationID || !status || !questions || !askedAt)
        return std::nullopt;
    // Answers that do not decode read as none; the set itself still reads.
    auto answersText = row.text("answers");
    auto answers = answersText ? answersFromJSON(*answersText) : std::nullopt;
    return AgentQuestions{*id, *conversationID, std::move(*questions), std::move(answers),
                          *status, *askedAt};
}

// Moves an open set to its final status; a set that has left open stays as it is.
constexpr const char* kCloseOpenSet =
    "UPDATE question SET status = ?, answers = ?, answered_at = ?\nWHERE id = ? AND status = 'open'";

} // namespace

// Asking the same thing twice while the first set is still open returns that set, with its
// original id and time. Sameness is judged on the JSON text, so the same questions in another
// order count as a new set.
AgentQuestions ProjectStore::askQuestions(const std::vector<Question>& questions,
                                          const std::string& conversationID)
{
    const std::string json = questionsJSON(questions);
    return m_database->write([&](Connection& db) {
        // The lookup and the insert share one write transaction, so two callers asking the same
        // questions cannot both find nothing and both insert.
        if (auto row = db.fetchOne("SELECT * FROM question WHERE conversation_id = ? AND "
                                   "questions = ? AND status = 'open'",
                                   {conversationID, json})) {
            // An open row that matches but does not decode is passed over, and a new set is
            // inserted beside it.
            if (auto existing = questionsFromRow(*row))
                return *existing;
        }
        // Built in memory and returned as it is, so the fields bound below must come from this
        // object for the caller's copy to agree with the row.
        AgentQuestions set{newId(), conversationID, questions, std::nullopt,
                           AgentQuestions::Status::open, now()};
        db.execute("INSERT INTO question (id, conversation_id, questions, status, created_at)\n"
                   "VALUES (?, ?, ?, 'open', ?)",
                   {set.id, set.conversationID, json, set.askedAt});
        return set;
    });
}

std::optional<AgentQuestions> ProjectStore::questions(const std::string& setID)
{
    return m_database->read([&](Connection& db) -> std::optional<AgentQuestions> {
        auto row = db.fetchOne("SELECT * FROM question WHERE id = ?", {setID});
        // An unknown id and a row that does not decode look the same to the caller: both give
        // none.
        return row ? questionsFromRow(*row) : std::nullopt;
    });
}

std::vector<AgentQuestions> ProjectStore::openQuestions(const std::string& conversationID)
{
    return m_database->read([&](Connection& db) {
        // Oldest first, with rowid deciding between sets asked at the same time.
        return readAll<AgentQuestions>(db,
                                       "SELECT * FROM question WHERE conversation_id = ? AND "
                                       "status = 'open'\nORDER BY created_at, rowid",
                                       {conversationID}, questionsFromRow);
    });
}

// Returns nothing and raises no error when the set is no longer open. If it was dismissed first,
// the update matches no row, and the set stays dismissed without these answers.
void ProjectStore::answerQuestions(const std::string& setID, const std::vector<Answer>& answers)
{
    const std::string json = answersJSON(answers);
    m_database->write([&](Connection& db) {
        db.execute(kCloseOpenSet, {std::string("answered"), json, now(), setID});
    });
}

void ProjectStore::dismissQuestions(const std::string& setID)
{
    m_database->write([&](Connection& db) {
        // The null leaves the answers empty, which questionsFromRow reads as none. The answered_at
        // column receives the time of dismissal, so it marks when the set closed, however it
        // closed.
        db.execute(kCloseOpenSet, {std::string("dismissed"), nullptr, now(), setID});
    });
}

void ProjectStore::withdrawOpenQuestions(const std::string& conversationID)
{
    m_database->write([&](Connection& db) {
        // Selects by conversation and so closes all its open sets at once, leaving their answers
        // column alone. Asking the same questions afterwards makes a new set, because askQuestions
        // matches open ones only.
        db.execute("UPDATE question SET status = 'withdrawn', answered_at = ?\n"
                   "WHERE conversation_id = ? AND status = 'open'",
                   {now(), conversationID});
    });
}

} // namespace tollin
