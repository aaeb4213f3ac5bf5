#pragma once

#include "TranscriptItem.h"

#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace tollin {

// The items of a transcript, each held once however many lists hold it. A copy of the list
// copies pointers, and a change of one item replaces that item alone: a list about to change an
// item another list also holds changes its own copy of it. So the session and the table that
// draws it share every item they both have, and handing tens of megabytes of conversation from
// one to the other costs a pointer per item. An item, once shared, is never changed, so a list
// may be released on another thread while the one it came from goes on changing. (Whether an
// item is shared is read from its count alone, which orders no reads of it: lists read on other
// threads would need more than that.)
class TranscriptItems {
    using Pointer = std::shared_ptr<TranscriptItem>;

public:
    // Reads the items as if the list were a vector of them.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TranscriptItem;
        using difference_type = std::ptrdiff_t;
        using pointer = const TranscriptItem*;
        using reference = const TranscriptItem&;

        const_iterator() = default;
        reference operator*() const { return **m_at; }
        pointer operator->() const { return m_at->get(); }
        reference operator[](difference_type n) const { return *m_at[n]; }
        const_iterator& operator++() { return ++m_at, *this; }
        const_iterator operator++(int) { return const_iterator(m_at++); }
        const_iterator& operator--() { return --m_at, *this; }
        const_iterator operator--(int) { return const_iterator(m_at--); }
        const_iterator& operator+=(difference_type n) { return m_at += n, *this; }
        const_iterator& operator-=(difference_type n) { return m_at -= n, *this; }
        friend const_iterator operator+(const_iterator at, difference_type n) { return at += n; }
        friend const_iterator operator+(difference_type n, const_iterator at) { return at += n; }
        friend const_iterator operator-(const_iterator at, difference_type n) { return at -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return a.m_at - b.m_at;
        }
        bool operator==(const const_iterator&) const = default;
        auto operator<=>(const const_iterator&) const = default;

    private:
        friend class TranscriptItems;
        explicit const_iterator(std::vector<Pointer>::const_iterator at) : m_at(at) {}
        std::vector<Pointer>::const_iterator m_at;
    };
    using value_type = TranscriptItem;
    using size_type = std::size_t;

    TranscriptItems() = default;
    explicit TranscriptItems(std::vector<TranscriptItem> items);

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const TranscriptItem& operator[](std::size_t i) const { return *m_items[i]; }
    const TranscriptItem& at(std::size_t i) const { return *m_items.at(i); }
    const TranscriptItem& front() const { return *m_items.front(); }
    const TranscriptItem& back() const { return *m_items.back(); }
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }
    // Whether the two lists hold the very same item at these places.
    bool sharesItem(std::size_t i, const TranscriptItems& other, std::size_t j) const
    {
        return m_items[i] == other.m_items[j];
    }

    // The item at `i`, to be changed: this list's own copy when another list holds it too.
    TranscriptItem& edit(std::size_t i);
    // Appends to the text of the message at `i` (a user, agent, thought or notice item). A copy
    // is made with room for the text and more: copying and then appending would copy a long
    // message twice.
    void appendText(std::size_t i, std::string_view text);
    void push_back(TranscriptItem item);
    // The items from `from` on, shared with this list.
    TranscriptItems tail(std::size_t from) const;
    // Takes the items from `from` on out of this list.
    TranscriptItems cut(std::size_t from);
    // Appends the items of `more`, shared with it.
    void append(TranscriptItems more);
    std::vector<TranscriptItem> copy() const { return {begin(), end()}; }

    // Item by item, as for a vector of them.
    friend bool operator==(const TranscriptItems& a, const TranscriptItems& b);
    friend bool operator==(const TranscriptItems& a, const std::vector<TranscriptItem>& b);

private:
    std::vector<Pointer> m_items;
};

} // namespace tollin
