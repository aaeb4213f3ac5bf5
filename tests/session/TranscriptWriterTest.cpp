/*
 * Runs a TranscriptWriter against a real SQLite file and compares what the store holds afterwards
 * with numbered transcripts. Saves go to the writer, which stores them in the background. A test
 * therefore reads the store only after flush() or after the writer's end, while unwritten()
 * answers for what is still waiting. The writer is declared after the store it writes to, so it
 * ends first.
 */
#include "TranscriptWriter.h"

#include "Transcript.h"
#include "LogCapture.h"
#include "ProjectStore.h"
#include "StoreSQL.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>

#include <thread>

namespace tollin {
namespace {

using ::testing::HasSubstr;

// Member order matters: the store opens its file in the folder, and the rows are made through the
// store. Destruction runs in reverse, so the folder goes last.
struct Store {
    test::TemporaryFolder folder;
    std::shared_ptr<ProjectStore> store = std::make_shared<ProjectStore>(folder / "tollin.sqlite");
    Project project = store->createProject("P", {(folder / "P").string()});
    Conversation a = store->createConversation(project.id, "A", "Codex");
    Conversation b = store->createConversation(project.id, "B", "Codex");
};

// The number is the only text, so transcripts of different numbers differ and one number can be
// rebuilt for comparison.
std::vector<TranscriptItem> version(int n)
{
    Transcript transcript;
    transcript.notice(std::to_string(n));
    return transcript.items().copy();
}

// Optional like the store's answer, so a missing transcript compares as unequal instead of needing
// its own check.
std::optional<std::string> stored(int n) { return encodeTranscript(version(n)); }

// The application quits while saves wait: the writer's end stores the last of each.
TEST(TranscriptWriter, TheLastSaveOfEveryConversationLandsAlsoAtTheEnd)
{
    Store s;
    {
        TranscriptWriter writer(s.store);
        for (int n = 0; n < 200; ++n) {
            writer.save(s.a.id, version(n));
            if (n % 3 == 0)
                writer.save(s.b.id, version(n));
        }
    }
    EXPECT_EQ(s.store->transcript(s.a.id), stored(199));
    // b is saved only when n divides by 3, last at 198; a is saved on every pass, up to 199.
    EXPECT_EQ(s.store->transcript(s.b.id), stored(198));
}

TEST(TranscriptWriter, ASaveOnItsWayIsReadBackUntilItIsStored)
{
    Store s;
    TranscriptWriter writer(s.store);
    // Another process holding the write lock makes the writer wait in the middle of its write.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((s.folder / "tollin.sqlite").c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take it only at the first write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    writer.save(s.a.id, version(1));
    writer.save(s.a.id, version(2));
    // Timing decides whether version 1 is already being written when version 2 arrives, so either
    // passes, but no answer fails.
    EXPECT_THAT(writer.unwritten(s.a.id), ::testing::AnyOf(version(1), version(2)));
    EXPECT_FALSE(writer.unwritten(s.b.id));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(writer.unwritten(s.a.id), ::testing::AnyOf(version(1), version(2)));
    // The lock must go before the flush, which waits for a write that cannot finish while it is
    // held.
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    writer.flush();
    EXPECT_FALSE(writer.unwritten(s.a.id));
    EXPECT_EQ(s.store->transcript(s.a.id), stored(2));
}

// Saves handed in from the main thread while the writer stores earlier ones, then a flush as at
// quit: nothing handed in before the flush is missing afterwards.
TEST(TranscriptWriter, AFlushMeetingSavesInFlightWaitsForAllOfThem)
{
    Store s;
    TranscriptWriter writer(s.store);
    std::atomic<bool> stop = false;
    std::thread reader([&] {
        // Another process reading all the while, as the lab tools server does.
        while (!stop)
            s.store->conversations(s.project.id);
    });
    // Checks in this loop must stay EXPECT: a failing ASSERT would return past the join, and
    // destroying a joinable thread terminates the process.
    for (int round = 0; round < 20; ++round) {
        for (int n = 0; n < 10; ++n) {
            writer.save(s.a.id, version(round * 10 + n));
            // The offset keeps the two apart: in round 3, a gets 30 to 39 and b gets 1030 to 1039.
            writer.save(s.b.id, version(round * 10 + n + 1000));
        }
        writer.flush();
        EXPECT_EQ(s.store->transcript(s.a.id), stored(round * 10 + 9));
        EXPECT_EQ(s.store->transcript(s.b.id), stored(round * 10 + 1009));
    }
    stop = true;
    reader.join();
}

TEST(TranscriptWriter, AFailedWriteIsLoggedAndTheNextOneStillLands)
{
    test::LogCapture log;
    Store s;
    TranscriptWriter writer(s.store);
    // Only inserts for a are refused, so b's save shows that the writer carries on after an error.
    test::executeSQL(s.folder / "tollin.sqlite",
                     "CREATE TRIGGER refuse BEFORE INSERT ON conversation_transcript "
                     "WHEN NEW.conversation_id = '" + s.a.id +
                         "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    writer.save(s.a.id, version(1));
    writer.save(s.b.id, version(2));
    writer.flush();
    EXPECT_FALSE(s.store->transcript(s.a.id));
    EXPECT_EQ(s.store->transcript(s.b.id), stored(2));
    bool logged = false;
    for (const std::string& line : test::LogCapture::lines())
        logged = logged || line.rfind("workspace: could not save a transcript: ", 0) == 0;
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace tollin
