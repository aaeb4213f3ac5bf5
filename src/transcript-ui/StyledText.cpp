/*
 * Keeps a string beside a list of attribute runs that cover it from start to end without gaps.
 * Runs store lengths rather than positions, so the methods find a place by adding lengths from the
 * front. Each edit must keep the sum of the run lengths equal to the text's length.
 */
#include "StyledText.h"

#include <algorithm>

namespace tollin {

void StyledText::append(const QString& text, const TextAttributes& attributes)
{
    if (text.isEmpty())
        return;
    m_text += text;
    // Equal neighbours merge, so text appended in small pieces does not grow the run list.
    if (!m_runs.empty() && m_runs.back().attributes == attributes)
        m_runs.back().length += int(text.size());
    else
        m_runs.push_back(Run{int(text.size()), attributes});
}

void StyledText::append(const StyledText& other)
{
    int position = 0;
    for (const Run& run : other.m_runs) {
        append(other.m_text.mid(position, run.length), run.attributes);
        position += run.length;
    }
}

const TextAttributes* StyledText::attributesAt(int position) const
{
    if (position < 0)
        return nullptr;
    int start = 0;
    for (const Run& run : m_runs) {
        if (position < start + run.length)
            return &run.attributes;
        start += run.length;
    }
    // The position just past the last character has no attributes either.
    return nullptr;
}

StyledText StyledText::slice(int from, int to) const
{
    StyledText result;
    from = std::clamp(from, 0, length());
    // Clamping to at least from turns a reversed range into an empty one.
    to = std::clamp(to, from, length());
    int start = 0;
    for (const Run& run : m_runs) {
        const int end = start + run.length;
        const int a = std::max(start, from);
        const int b = std::min(end, to);
        if (a < b)
            result.append(m_text.mid(a, b - a), run.attributes);
        if (end >= to)
            break;
        start = end;
    }
    return result;
}

void StyledText::truncate(int length)
{
    if (length >= this->length())
        return;
    length = std::max(length, 0);
    m_text.truncate(length);
    int start = 0;
    size_t kept = 0;
    for (; kept < m_runs.size() && start < length; ++kept) {
        // Shortening the run that crosses the cut makes start equal length, which ends the loop;
        // the runs after it are dropped.
        if (start + m_runs[kept].length > length)
            m_runs[kept].length = length - start;
        start += m_runs[kept].length;
    }
    m_runs.resize(kept);
}

// Makes a run begin at position and returns its index, or the run count at the text's end. With
// runs of 5 and 3, position 2 gives runs of 2, 3 and 3 and returns 1.
size_t StyledText::split(int position)
{
    int start = 0;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        if (position == start)
            return i;
        if (position < start + m_runs[i].length) {
            Run tail{start + m_runs[i].length - position, m_runs[i].attributes};
            m_runs[i].length = position - start;
            m_runs.insert(m_runs.begin() + i + 1, tail);
            return i + 1;
        }
        start += m_runs[i].length;
    }
    return m_runs.size();
}

void StyledText::update(int from, int to, const std::function<void(TextAttributes&)>& change)
{
    from = std::clamp(from, 0, length());
    to = std::clamp(to, from, length());
    if (from == to)
        return;
    // The start is split first: a later split at the end inserts behind it and leaves this index
    // valid.
    const size_t first = split(from);
    const size_t last = split(to);
    for (size_t i = first; i < last; ++i)
        change(m_runs[i].attributes);
}

} // namespace tollin
