/*
 * Builds an in-memory index of projects, conversations, experiments and runs, and answers queries
 * from it. The constructor reads the records from the store, and add() lays their folded titles
 * and body texts end to end in two long strings, with offset lists that tell one text from the
 * next. A search scans those strings once per query word, ranks the entries whose title or body
 * holds the words, and asks SaidSearch about conversations whose titles lack some of them. The
 * hits are then sorted and cut kind by kind, and snippets are made for what remains. Words are
 * compared in folded form throughout, while results show the text as written.
 */
#include "SearchIndex.h"

#include "Paths.h"
#include "ProjectStore.h"
#include "SaidSearch.h"
#include "Text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace tollin {

namespace {

constexpr std::string_view kSeparator = " \u00B7 ";
constexpr std::string_view kEllipsis = "\u2026";
// Characters of context kept before the first match in a snippet.
constexpr std::size_t kSnippetLead = 32;
// Counts characters, not bytes, and includes the lead; the ellipses come on top of it.
constexpr std::size_t kSnippetLength = 120;

std::string joined(const std::vector<std::string>& words)
{
    // No space goes in while the text is still empty, so the result has none at its start.
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty())
            text += ' ';
        text += word;
    }
    return text;
}

// The folder's path with the home folder written as a tilde.
std::string abbreviatedPath(const std::string& path)
{
    const std::string home = homeFolder().string();
    // With "/" as the home folder, an abbreviation would say nothing, so the path stays whole.
    if (home.empty() || home == "/")
        return path;
    if (path == home)
        return "~";
    // The "/" after the home part is required: with home "/home/u", "/home/u/x" becomes "~/x" but
    // "/home/u2/x" stays as it is.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
        path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

template <typename T> void combine(std::size_t& seed, const T& value)
{
    // The running seed is shifted into itself, so the order in which values are combined affects
    // the hash.
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// One entry that the query found, before it is made a result; what the subtitle will show is
// worked out only for the entries that survive the cut.
struct Candidate {
    // Lower is better: 0 when the title begins with the whole phrase, 1 when each match starts a
    // word of the title, 2 when the title holds the words in some other way, 3 when a body text or
    // a message had to supply some of them.
    int rank = 0;
    std::size_t entry = 0;
    std::vector<CharacterRange> titleMatches;
    std::optional<SearchResult::Destination>
        destination;           // set for a message found by what was said
    std::string snippetSource; // the body text or message, for rank 3
    std::vector<std::string> snippetWords;
};

// The two word lists run in parallel. Matching uses the folded word, but a missing word is handed
// back as typed, because the snippet and the message destination take it from there and fold it
// themselves where needed. Gives at most one range per word, in word order.
SearchIndex::Match matchFolded(const std::vector<std::string>& words,
                               const std::vector<std::string>& foldedWords, const FoldedText& text)
{
    SearchIndex::Match match;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (auto range = text.find(foldedWords[w]))
            match.found.push_back(*range);
        else
            match.missing.push_back(words[w]);
    }
    return match;
}

// Expects that each word was found in the title: with an empty `found` the test below would pass
// and give 1. For "set", the title "set up" ranks 0, "data set" ranks 1 and "dataset" ranks 2.
int rankOf(const std::vector<CharacterRange>& found, const std::string& foldedPhrase,
           const FoldedText& title)
{
    if (title.folded().starts_with(foldedPhrase))
        return 0;
    const bool startsWords =
        std::all_of(found.begin(), found.end(), [&](const CharacterRange& range) {
            return SearchIndex::startsWord(range, title);
        });
    return startsWords ? 1 : 2;
}

// Which of the texts laid end to end in `text` (text i from starts[i] to starts[i + 1]) hold the
// needle; none holds an empty one. A match that runs from one text into the next is not one.
std::vector<bool> holding(const std::string& text, const std::vector<std::size_t>& starts,
                          std::string_view needle)
{
    // There is one more start than there are texts, as the last start is the end of the whole
    // string.
    std::vector<bool> found(starts.size() - 1);
    if (needle.empty())
        return found;
    for (std::size_t from = 0; from + needle.size() <= text.size();) {
        const void* at =
            ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
        if (!at)
            break;
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
        // The last start at or before the offset marks the text the match begins in. Empty texts
        // share their start with the next one and are passed over: with starts 0, 3, 3, 7 a match
        // at 3 belongs to text 2, not to the empty text 1.
        const auto slot = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
        // The match must also end within its text: in "ab" and "cd" laid out as "abcd", "bc"
        // begins at 1 and ends at 3, beyond the first text's end at 2.
        if (offset + needle.size() <= starts[slot + 1]) {
            found[slot] = true;
            // One match settles this text, so the scan goes straight on to the next.
            from = starts[slot + 1];
        } else {
            // Moves by one byte, not by the needle's length, since a real match may overlap the
            // rejected one. With "xa" and "aa", the needle "aa" is rejected at 1 and found at 2.
            from = offset + 1;
        }
    }
    return found;
}

std::vector<std::string> foldedAll(const std::vector<std::string>& words)
{
    std::vector<std::string> folded;
    folded.reserve(words.size());
    for (const std::string& word : words)
        folded.push_back(FoldedText::fold(word));
    return folded;
}

} // namespace

std::size_t hashValue(const SearchResult::Destination& destination)
{
    // Starting from the variant's index lets destinations of different kinds that hold the same id
    // start from different seeds.
    std::size_t seed = destination.index();
    std::visit(
        [&seed](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SearchResult::ProjectDestination>) {
                combine(seed, value.project);
            } else if constexpr (std::is_same_v<T, SearchResult::ConversationDestination>) {
                combine(seed, value.conversation);
            } else if constexpr (std::is_same_v<T, SearchResult::MessageDestination>) {
                combine(seed, value.conversation);
                combine(seed, value.item);
                for (const std::string& word : value.words)
                    combine(seed, word);
            } else if constexpr (std::is_same_v<T, SearchResult::ExperimentDestination>) {
                combine(seed, value.project);
                combine(seed, value.experiment);
                // A missing conversation hashes like an empty id. That can cost a collision at
                // most, since equal destinations still hash alike.
                combine(seed, value.conversation.value_or(""));
            } else {
                combine(seed, value.project);
                combine(seed, value.experiment);
                combine(seed, value.run);
                combine(seed, value.conversation.value_or(""));
            }
        },
        destination);
    return seed;
}

std::vector<std::string> SearchIndex::words(std::string_view query)
{
    // Splits at white space and never yields an empty word. For "  ab c" the two leading spaces
    // add nothing, the space at 4 closes "ab", and the end of the query closes "c".
    std::vector<std::string> words;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(query.data());
    const auto length = static_cast<std::int32_t>(query.size());
    std::int32_t wordStart = 0;
    for (std::int32_t offset = 0; offset < length;) {
        const std::int32_t start = offset;
        UChar32 c;
        // Moves `offset` past one whole code point. An ill-formed sequence gives a negative `c`,
        // which is not tested as white space and so stays part of its word.
        U8_NEXT(bytes, offset, length, c);
        if (c >= 0 && isWhitespaceOrNewline(static_cast<char32_t>(c))) {
            if (start > wordStart)
                words.emplace_back(query.substr(wordStart, start - wordStart));
            // The next word can begin right after this white space, whose own bytes belong to no
            // word.
            wordStart = offset;
        }
    }
    if (length > wordStart)
        words.emplace_back(query.substr(wordStart));
    return words;
}

SearchIndex::SearchIndex(std::shared_ptr<ProjectStore> store)
{
    using Kind = SearchResult::Kind;
    for (const Project& project : store->projects()) {
        add(Kind::project, SearchResult::ProjectDestination{project.id}, project.name,
            project.folders.empty() ? std::string() : abbreviatedPath(project.folders.front()), {},
            project.createdAt, false);

        // The records are the index's own: their texts move into its entries.
        for (Conversation& conversation : store->conversations(project.id)) {
            std::string detail = project.name;
            if (conversation.archivedAt)
                detail += std::string(kSeparator) + "Archived";
            add(Kind::conversation,
                SearchResult::ConversationDestination{std::move(conversation.id)},
                std::move(conversation.title), std::move(detail), {}, conversation.createdAt,
                conversation.archivedAt.has_value());
        }

        // On the store's second connection: built on a pooled thread, the index holds up none
        // of what the window asks of the store meanwhile.
        ProjectStore::ExperimentRecords records = store->experimentRecords(project.id);
        // An experiment's id, title and conversation stay for its runs.
        std::unordered_map<std::string_view, const Experiment*> byID;
        for (Experiment& experiment : records.experiments) {
            // The map's keys view the id strings and its values point at the experiments, so the
            // records must neither move nor lose their ids before the runs below are done. That is
            // why the id, title and conversation are copied into the entry while the notes and
            // slug are moved.
            byID.emplace(experiment.id, &experiment);
            std::string detail = project.name + std::string(kSeparator) + experiment.branch;
            if (experiment.archived)
                detail += std::string(kSeparator) + "Archived";
            add(Kind::experiment,
                SearchResult::ExperimentDestination{project.id, experiment.id,
                                                    experiment.conversationID},
                experiment.title, std::move(detail),
                {std::move(experiment.notes), std::move(experiment.slug)}, experiment.createdAt,
                experiment.archived);
        }

        for (Run& run : records.runs) {
            // Looked up before `run.experimentID` is moved into the destination below.
            const auto experiment = byID.find(run.experimentID);
            // A run whose experiment is not among the records is still listed, titled "Run 3" for
            // instance, without an experiment title or a conversation.
            const bool known = experiment != byID.end();
            std::string title = "Run " + std::to_string(run.number);
            if (known)
                title += std::string(kSeparator) + experiment->second->title;
            // A run without a result gets an empty second body text, which keeps its slot but
            // matches no word.
            add(Kind::run,
                SearchResult::RunDestination{
                    project.id, std::move(run.experimentID), std::move(run.id),
                    known ? experiment->second->conversationID : std::nullopt},
                std::move(title),
                project.name + std::string(kSeparator) + std::string(statusText(run.status)),
                {std::move(run.command), std::move(run.result).value_or("")}, run.createdAt, false);
        }
    }
    m_said = std::make_shared<SaidSearch>(store->url());
}

void SearchIndex::add(SearchResult::Kind kind, SearchResult::Destination destination,
                      std::string title, std::string detail, std::vector<std::string> body,
                      double date, bool archived)
{
    // Keeps the entries and the offset lists in step. Each offset list must hold a 0 before the
    // first entry is added, as each step here appends only the end of what it added, which is also
    // the start of what comes next.
    Entry entry;
    entry.kind = kind;
    entry.destination = std::move(destination);
    entry.title = std::move(title);
    entry.detail = std::move(detail);
    entry.body = std::move(body);
    entry.date = date;
    entry.archived = archived;
    entry.foldedTitle = FoldedText(entry.title);
    entry.foldedBody.reserve(entry.body.size());
    for (const std::string& text : entry.body) {
        entry.foldedBody.push_back(FoldedText::fold(text));
        m_bodies += entry.foldedBody.back();
        m_bodyStarts.push_back(m_bodies.size());
    }
    // Entry i owns the body slots from m_firstBody[i] up to, but not including, m_firstBody[i +
    // 1]. After a first entry with two body texts and a second with none, the list reads 0, 2, 2.
    m_firstBody.push_back(m_bodyStarts.size() - 1);
    m_titles += entry.foldedTitle.folded();
    m_titleStarts.push_back(m_titles.size());
    m_entries.push_back(std::move(entry));
}

SearchIndex::Match SearchIndex::match(const std::vector<std::string>& words, const FoldedText& text)
{
    // Folds the words on each call; search() folds them once and calls matchFolded() directly, as
    // it matches them against many titles.
    return matchFolded(words, foldedAll(words), text);
}

std::optional<int> SearchIndex::titleRank(const std::vector<std::string>& words,
                                          const FoldedText& title)
{
    // A title that lacks a word has no rank at all. With no words nothing is missing and the empty
    // phrase begins any title, so the rank is 0.
    const Match found = match(words, title);
    if (!found.missing.empty())
        return std::nullopt;
    return rankOf(found.found, FoldedText::fold(joined(words)), title);
}

bool SearchIndex::startsWord(const CharacterRange& range, const FoldedText& text)
{
    // Only a letter right before the match makes it the inside of a word, so "set" starts a word
    // in "pre-set" but not in "reset". Position 0 is tested first because nothing comes before it.
    return range.start == 0 || !text.isLetter(range.start - 1);
}

std::pair<std::string, std::vector<CharacterRange>>
SearchIndex::snippet(std::string_view text, const std::vector<std::string>& words)
{
    // Line breaks and runs of white space become single spaces, so the snippet reads as one line.
    // The positions below count characters of this collapsed text, and sourceOffset() turns them
    // into byte offsets for cutting.
    const std::string collapsed = joined(SearchIndex::words(text));
    const FoldedText folded(collapsed);
    const std::size_t characters = folded.characters();

    // The earliest match of any of the words, whichever order they were typed in.
    std::optional<std::size_t> anchor;
    for (const std::string& word : words) {
        if (auto range = folded.find(FoldedText::fold(word));
            range && (!anchor || range->start < *anchor))
            anchor = range->start;
    }
    if (!anchor)
        return {collapsed.substr(0, folded.sourceOffset(std::min(characters, kSnippetLength))), {}};

    // With a first match at character 50 of 300, the cut runs from 18 to 138 and gets an ellipsis
    // at both ends; with a match at 10 it runs from 0 to 120 and gets one at the end.
    const std::size_t start = *anchor > kSnippetLead ? *anchor - kSnippetLead : 0;
    const std::size_t end = std::min(characters, start + kSnippetLength);
    std::string snippet;
    if (start > 0)
        snippet += kEllipsis;
    snippet += collapsed.substr(folded.sourceOffset(start),
                                folded.sourceOffset(end) - folded.sourceOffset(start));
    if (end < characters)
        snippet += kEllipsis;

    // Matched anew in the finished snippet, because the cut and the leading ellipsis have shifted
    // the positions; the ranges returned refer to the snippet itself.
    const FoldedText foldedSnippet(snippet);
    std::vector<CharacterRange> ranges;
    for (const std::string& word : words) {
        const std::string needle = FoldedText::fold(word);
        // Each search resumes at the end of the last match, so ranges of one word do not overlap.
        // The ranges are grouped by word, not sorted by position, and those of different words may
        // overlap.
        for (auto range = foldedSnippet.find(needle); range;
             range = foldedSnippet.find(needle, range->end))
            ranges.push_back(*range);
    }
    return {std::move(snippet), std::move(ranges)};
}

std::vector<SearchResult> SearchIndex::search(std::string_view query) const
{
    // A default token can never ask for a stop, and a stop is the one case in which the other
    // overload returns no value, so there is always one to take.
    return *search(query, std::stop_token());
}

std::optional<std::vector<SearchResult>> SearchIndex::search(std::string_view query,
                                                             std::stop_token stop) const
{
    // An absent result means that the search was stopped, while an empty list means that nothing
    // matched or that the query was blank.
    const std::vector<std::string> queryWords = words(query);
    if (queryWords.empty())
        return std::vector<SearchResult>();
    const std::vector<std::string> foldedWords = foldedAll(queryWords);
    // Joined with single spaces, so extra white space in the query does not cost a title its rank
    // 0.
    const std::string phrase = FoldedText::fold(joined(queryWords));

    // Which titles and which body texts hold each word, a pass over all of them per word.
    std::vector<std::vector<bool>> inTitle;
    // Indexed by word, then by entry for titles and by body slot for bodies.
    std::vector<std::vector<bool>> inBody;
    for (const std::string& word : foldedWords) {
        if (stop.stop_requested())
            return std::nullopt;
        inTitle.push_back(holding(m_titles, m_titleStarts, word));
        inBody.push_back(holding(m_bodies, m_bodyStarts, word));
    }

    std::vector<Candidate> candidates;
    std::vector<std::size_t> lacking; // conversations whose titles lack some of the words
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        // Asked at the first entry and then once in 1024, so the check adds little to the loop.
        if (index % 1024 == 0 && stop.stop_requested())
            return std::nullopt;
        const Entry& entry = m_entries[index];
        const auto titleHolds = [&](std::size_t w) { return inTitle[w][index]; };
        bool inTitleAll = true;
        for (std::size_t w = 0; inTitleAll && w < queryWords.size(); ++w)
            inTitleAll = titleHolds(w);
        if (inTitleAll) {
            // The passes above told only whether the title holds each word; this finds where, for
            // the highlights and the rank. No word is missing here, as rankOf() requires.
            Match found = matchFolded(queryWords, foldedWords, entry.foldedTitle);
            const int rank = rankOf(found.found, phrase, entry.foldedTitle);
            candidates.push_back({rank, index, std::move(found.found), {}, {}, {}});
            continue;
        }
        if (entry.kind == SearchResult::Kind::conversation) {
            // Conversations are added without body texts; the words their titles lack are looked
            // for in their messages further down.
            lacking.push_back(index);
            continue;
        }
        // A body text that holds every word the title lacks.
        for (std::size_t b = m_firstBody[index]; b < m_firstBody[index + 1]; ++b) {
            // A single body text must supply all the words the title lacks. For "tune fast" and a
            // title that holds "tune", a command with "fast" is enough; with neither word in the
            // title, one in the notes and the other in the slug is not.
            bool containsAll = true;
            for (std::size_t w = 0; containsAll && w < queryWords.size(); ++w)
                containsAll = titleHolds(w) || inBody[w][b];
            if (containsAll) {
                Match found = matchFolded(queryWords, foldedWords, entry.foldedTitle);
                // The words found in the title are highlighted there, and the missing ones are
                // left for the snippet. Subtracting the entry's first slot turns the slot `b` into
                // a position in its own body list.
                candidates.push_back({3,
                                      index,
                                      std::move(found.found),
                                      {},
                                      entry.body[b - m_firstBody[index]],
                                      std::move(found.missing)});
                // The first body text that suffices is taken, so an entry becomes a candidate once
                // at most; for a run, the command is tried before the result.
                break;
            }
        }
    }

    if (stop.stop_requested())
        return std::nullopt;
    // What was said: message results sort after every conversation found by its title, newest
    // first, and only as many are shown as those leave room for; so only that many are looked
    // for, in that order, and none when the titles fill the group.
    const auto byTitle = static_cast<std::size_t>(
        std::count_if(candidates.begin(), candidates.end(), [this](const Candidate& candidate) {
            return m_entries[candidate.entry].kind == SearchResult::Kind::conversation;
        }));
    // The last condition also keeps the unsigned `kPerKind - byTitle` below from wrapping around.
    if (m_said && !lacking.empty() && byTitle < kPerKind) {
        // The conversations by the words their titles lack, each list in word order.
        std::map<std::vector<std::string>, std::vector<std::size_t>> setAside;
        for (std::size_t index : lacking) {
            std::vector<std::string> missing;
            for (std::size_t w = 0; w < queryWords.size(); ++w)
                if (!inTitle[w][index])
                    missing.push_back(queryWords[w]);
            setAside[std::move(missing)].push_back(index);
        }
        // `key` points at a key inside `setAside`. A map's keys stay where they are, and nothing
        // is added to or removed from it once these are made.
        struct Aside {
            const std::vector<std::string>* key;
            std::size_t entry;
        };
        std::vector<std::vector<std::string>> keys;
        std::vector<Aside> asides; // in the order candidates are made: by key, then by entry
        std::vector<SaidSearch::Candidate> asked;
        for (auto& [key, entries] : setAside) {
            for (std::size_t index : entries) {
                asides.push_back({&key, index});
                // `keys.size()` is the position this key takes when it is appended after the inner
                // loop. `asides` and `asked` grow together, so one index serves both.
                asked.push_back({keys.size(), std::get<SearchResult::ConversationDestination>(
                                                  m_entries[index].destination)
                                                  .conversation});
            }
            keys.push_back(key);
        }
        // Maps a place in the newest-first list to a place in `asides`. For dates 5, 9, 7 it
        // becomes 1, 2, 0; the stable sort leaves equal dates in the order of `asides`.
        std::vector<std::size_t> order(asides.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return m_entries[asides[a].entry].date > m_entries[asides[b].entry].date;
        });
        std::vector<SaidSearch::Candidate> ordered;
        ordered.reserve(order.size());
        for (std::size_t i : order)
            ordered.push_back(std::move(asked[i]));
        try {
            for (SaidSearch::Found& hit :
                 m_said->firstFound(keys, ordered, kPerKind - byTitle, stop)) {
                // A hit names its place in `ordered`, so it goes through `order` to reach the
                // conversation: in a list ordered 1, 2, 0, hit 0 is aside 1.
                const Aside& aside = asides[order[hit.candidate]];
                // Rank 3 places a message behind conversations found by title, whose ranks are 0
                // to 2. The destination and the snippet both get the words the title lacked.
                candidates.push_back(
                    {3, aside.entry,
                     matchFolded(queryWords, foldedWords, m_entries[aside.entry].foldedTitle).found,
                     SearchResult::MessageDestination{std::move(hit.match.conversationID),
                                                      std::move(hit.match.itemID), *aside.key},
                     std::move(hit.match.text), *aside.key});
            }
        } catch (const DatabaseError&) {
            // What was said cannot be searched: no message results; everything else stands.
        }
        // Stopped, whatever the search of what was said made of it.
        if (stop.stop_requested())
            return std::nullopt;
    }

    std::vector<SearchResult> results;
    for (SearchResult::Kind kind : SearchResult::allKinds) {
        // Pointers into `candidates`, which must not grow from here on.
        std::vector<Candidate*> ofKind;
        for (Candidate& candidate : candidates)
            if (m_entries[candidate.entry].kind == kind)
                ofKind.push_back(&candidate);
        // Best rank first, then newest; candidates equal in both keep the order in which they were
        // found.
        std::stable_sort(ofKind.begin(), ofKind.end(),
                         [this](const Candidate* a, const Candidate* b) {
                             if (a->rank != b->rank)
                                 return a->rank < b->rank;
                             return m_entries[a->entry].date > m_entries[b->entry].date;
                         });
        // Each kind is cut on its own, so many runs cannot push out a project.
        if (ofKind.size() > kPerKind)
            ofKind.resize(kPerKind);
        for (Candidate* candidate : ofKind) {
            const Entry& entry = m_entries[candidate->entry];
            // A message hit leads to its own destination, any other candidate to that of its
            // entry.
            SearchResult result{kind,
                                candidate->destination.value_or(entry.destination),
                                entry.title,
                                entry.detail,
                                std::move(candidate->titleMatches),
                                {}};
            // The snippet takes the place of the entry's detail as the subtitle, to show where the
            // words were found.
            if (candidate->rank == 3) {
                auto [subtitle, ranges] =
                    snippet(candidate->snippetSource, candidate->snippetWords);
                result.subtitle = std::move(subtitle);
                result.subtitleMatches = std::move(ranges);
            }
            results.push_back(std::move(result));
        }
    }
    return results;
}

void SearchIndex::readAhead(std::stop_token stop) const
{
    // Concerns only what was said, as titles and body texts are already in memory.
    if (m_said)
        m_said->readAhead(std::move(stop));
}

std::vector<SearchResult> SearchIndex::recent(std::size_t limit) const
{
    // Points at the entries, so that only those within the limit are copied into results. "Recent"
    // goes by the date the conversation was created, and archived ones are left out.
    std::vector<const Entry*> conversations;
    for (const Entry& entry : m_entries)
        if (entry.kind == SearchResult::Kind::conversation && !entry.archived)
            conversations.push_back(&entry);
    std::stable_sort(conversations.begin(), conversations.end(),
                     [](const Entry* a, const Entry* b) { return a->date > b->date; });
    if (conversations.size() > limit)
        conversations.resize(limit);
    std::vector<SearchResult> results;
    for (const Entry* entry : conversations)
        results.push_back({entry->kind, entry->destination, entry->title, entry->detail, {}, {}});
    return results;
}

} // namespace tollin
