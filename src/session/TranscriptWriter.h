#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tollin {

class ProjectStore;

// The one writer of conversations' transcripts, on a thread of its own: a save costs a database
// transaction whose full-text bookkeeping grows with everything stored, which the window must
// not wait for. Saves are written in the order they were handed in; a newer save of a
// conversation that still waits replaces the waiting bytes in place, so the last save of every
// conversation is the one that lands. Failures are logged as "could not save a transcript".
class TranscriptWriter {
public:
    explicit TranscriptWriter(std::shared_ptr<ProjectStore> store);
    // Writes what waits, then ends the thread.
    ~TranscriptWriter();
    TranscriptWriter(const TranscriptWriter&) = delete;
    TranscriptWriter& operator=(const TranscriptWriter&) = delete;

    // From any thread; returns at once.
    void save(const std::string& conversationId, std::string bytes);
    // The bytes handed in for the conversation and not yet stored, so that a read never misses
    // a save that is still on its way.
    std::optional<std::string> unwritten(const std::string& conversationId) const;
    // Returns once every save handed in before the call is stored or has failed.
    void flush();

private:
    void run();

    const std::shared_ptr<ProjectStore> m_store;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_order;               // conversations waiting, oldest save first
    std::map<std::string, std::string> m_waiting;  // their bytes
    std::optional<std::pair<std::string, std::string>> m_writing; // taken, not yet stored
    bool m_stopping = false;
    std::thread m_thread; // last: starts once everything above exists
};

} // namespace tollin
