#include "TranscriptItems.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include <sys/mman.h>

namespace tollin {

namespace {

// A copy of a message of megabytes lands in memory never touched before, and a page fault per
// 4 KB made such a copy take tens of milliseconds of a streamed chunk's frame on virtual
// machines. Large pages take a fault per 2 MB; the kernel uses them only where asked to.
void faultInLargePages(std::string& block)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = 2u << 20;
    if (block.capacity() < 2 * large)
        return;
    const auto address = reinterpret_cast<std::uintptr_t>(block.data());
    const std::uintptr_t start = (address + large - 1) & ~(large - 1);
    const std::uintptr_t end = (address + block.capacity()) & ~(large - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE); // a hint only
#else
    (void)block;
#endif
}

} // namespace

TranscriptItems::TranscriptItems(std::vector<TranscriptItem> items)
{
    m_items.reserve(items.size());
    for (TranscriptItem& item : items)
        m_items.push_back(std::make_shared<TranscriptItem>(std::move(item)));
}

TranscriptItem& TranscriptItems::edit(std::size_t i)
{
    // Only this list holds an item whose count is one, and no other list can come to hold it
    // but through this one: changing it in place is unseen by anyone else.
    Pointer& item = m_items.at(i);
    if (item.use_count() != 1)
        item = std::make_shared<TranscriptItem>(*item);
    return *item;
}

void TranscriptItems::appendText(std::size_t i, std::string_view text)
{
    Pointer& item = m_items.at(i);
    const std::string* message = messageText(item->kind);
    if (!message)
        return;
    if (item.use_count() != 1) {
        // Room as a growing string keeps it, doubling: a message streamed chunk by chunk is
        // copied into blocks of a few sizes, which the allocator hands out again once the
        // table lets the older copies go, instead of into fresh pages for every chunk.
        std::string grown;
        grown.reserve(std::bit_ceil(message->size() + text.size()));
        faultInLargePages(grown);
        grown = *message;
        item = std::make_shared<TranscriptItem>(
            item->id(), withMessageText(item->kind, std::move(grown)), item->revision);
    }
    messageText(item->kind)->append(text);
}

void TranscriptItems::push_back(TranscriptItem item)
{
    m_items.push_back(std::make_shared<TranscriptItem>(std::move(item)));
}

TranscriptItems TranscriptItems::tail(std::size_t from) const
{
    TranscriptItems tail;
    from = std::min(from, m_items.size());
    tail.m_items.assign(m_items.begin() + std::ptrdiff_t(from), m_items.end());
    return tail;
}

TranscriptItems TranscriptItems::cut(std::size_t from)
{
    TranscriptItems cut;
    from = std::min(from, m_items.size());
    if (from == 0)
        return std::exchange(*this, {});
    const auto split = m_items.begin() + std::ptrdiff_t(from);
    cut.m_items.assign(std::make_move_iterator(split), std::make_move_iterator(m_items.end()));
    m_items.erase(split, m_items.end());
    return cut;
}

void TranscriptItems::append(TranscriptItems more)
{
    if (m_items.empty()) {
        m_items = std::move(more.m_items);
        return;
    }
    m_items.insert(m_items.end(), std::make_move_iterator(more.m_items.begin()),
                   std::make_move_iterator(more.m_items.end()));
}

bool operator==(const TranscriptItems& a, const TranscriptItems& b)
{
    return a.size() == b.size() &&
           std::equal(a.m_items.begin(), a.m_items.end(), b.m_items.begin(),
                      [](const auto& x, const auto& y) { return x == y || *x == *y; });
}

bool operator==(const TranscriptItems& a, const std::vector<TranscriptItem>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

} // namespace tollin
