#pragma once

#include "TranscriptItem.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tollin {

class ProjectStore;

// The one writer of conversations' transcripts, on a thread of its own: a save costs a database
// transaction whose full-text bookkeeping grows with everything stored, which the window must
// not wait for. Saves are written in the order they were handed in; a newer save of a
// conversation that still waits replaces the waiting items in place, so the last save of every
// conversation is the one that lands. The items are encoded there too: a long transcript's JSON
// alone takes longer than a frame. Failures are logged as "could not save a transcript".
class TranscriptWriter {
public:
    explicit TranscriptWriter(std::shared_ptr<ProjectStore> store);
    // Writes what waits, then ends the thread.
    ~TranscriptWriter();
    TranscriptWriter(const TranscriptWriter&) = delete;
    TranscriptWriter& operator=(const TranscriptWriter&) = delete;

    // From any thread; returns at once.
    void save(const std::string& conversationId, std::vector<TranscriptItem> items);
    // The items handed in for the conversation and not yet stored, so that a read never misses
    // a save that is still on its way.
    std::optional<std::vector<TranscriptItem>> unwritten(const std::string& conversationId) const;
    // Returns once every save handed in before the call is stored or has failed.
    void flush();

private:
    void run();

    const std::shared_ptr<ProjectStore> m_store;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_order;               // conversations waiting, oldest save first
    std::map<std::string, std::vector<TranscriptItem>> m_waiting; // their items
    // Taken, not yet stored; shared so that a read can copy it while the writer encodes.
    std::optional<std::pair<std::string, std::shared_ptr<const std::vector<TranscriptItem>>>>
        m_writing;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once everything above exists
};

} // namespace tollin
