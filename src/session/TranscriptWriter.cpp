/*
 * Moves transcript saves off the callers' threads onto one thread of its own. A save puts the
 * items in a map under the conversation's id and the id in a queue; the thread takes the front id,
 * marks it as being written, then encodes and stores the items with the mutex released. That mutex
 * guards the queue, the map, the mark and the stop flag. One condition variable serves both the
 * thread waiting for work and a flush waiting for none.
 */
#include "TranscriptWriter.h"

#include "Log.h"
#include "ProjectStore.h"

namespace tollin {

namespace {

constexpr Logger logger("workspace");

} // namespace

TranscriptWriter::TranscriptWriter(std::shared_ptr<ProjectStore> store)
    : m_store(std::move(store)), m_thread([this] { run(); })
{}

TranscriptWriter::~TranscriptWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void TranscriptWriter::save(const std::string& conversationId, std::vector<TranscriptItem> items)
{
    {
        std::lock_guard lock(m_mutex);
        auto [at, inserted] = m_waiting.insert_or_assign(conversationId, std::move(items));
        // An id stands in the queue once, and has its entry in the map as long as it does: saves
        // of A, B and A again write the newer A, then B.
        if (inserted)
            m_order.push_back(conversationId);
    }
    m_changed.notify_all();
}

std::optional<std::vector<TranscriptItem>>
TranscriptWriter::unwritten(const std::string& conversationId) const
{
    std::shared_ptr<const std::vector<TranscriptItem>> writing;
    {
        std::lock_guard lock(m_mutex);
        if (auto waiting = m_waiting.find(conversationId); waiting != m_waiting.end())
            return waiting->second;
        if (m_writing && m_writing->first == conversationId)
            writing = m_writing->second;
    }
    if (writing)
        return *writing;
    return std::nullopt;
}

void TranscriptWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_order.empty() && !m_writing; });
}

void TranscriptWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_order.empty(); });
        if (m_order.empty())
            return; // stopping, and everything is written
        std::string conversation = std::move(m_order.front());
        m_order.pop_front();
        auto waiting = m_waiting.find(conversation);
        auto items =
            std::make_shared<const std::vector<TranscriptItem>>(std::move(waiting->second));
        // Marked before the lock is released, so neither flush nor unwritten meets a moment when
        // the items are in neither place.
        m_writing.emplace(conversation, items);
        m_waiting.erase(waiting);
        lock.unlock();
        try {
            m_store->saveTranscript(conversation, encodeTranscript(*items));
        } catch (const std::exception& error) {
            logger.error("could not save a transcript: {}", error.what());
        }
        lock.lock();
        m_writing.reset();
        m_changed.notify_all();
    }
}

} // namespace tollin
