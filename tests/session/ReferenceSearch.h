/*
 * Answers a query in three passes over the index's entries. The first matches the words against
 * each title, then looks for what is missing in the entry's body texts, or sets a conversation
 * aside under its list of missing words. The second asks the store about each such list and turns
 * its hits into message candidates. The last goes kind by kind, orders the candidates by rank and
 * date, cuts them and builds the results. Candidates refer to entries by position, so the index
 * must stay unchanged throughout.
 */
#pragma once

// The index's search as first built, kept as the reference that the faster search must answer
// exactly like: every candidate found, one full-text query (ProjectStore::searchSaid) per list of
// words that conversation titles lack, then sorted and cut. Shared by the index's test and the
// search benchmarks, which measure the two side by side.

#include "FoldedText.h"
#include "ProjectStore.h"
#include "SearchIndex.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tollin::test {

// `store` is the one the index was built from, or null for an index without one.
inline std::vector<SearchResult> referenceSearch(const SearchIndex& index, ProjectStore* store,
                                                 std::string_view query)
{
    using Kind = SearchResult::Kind;
    const std::vector<std::string> words = SearchIndex::words(query);
    if (words.empty())
        return {};
    struct Candidate {
        // Title hits take their rank from titleRank; 3 marks a hit outside the title, which is
        // also what asks for a snippet below.
        int rank = 0;
        std::size_t entry = 0;
        std::vector<CharacterRange> titleMatches;
        // Set for message hits alone; without it the result uses the entry's own destination.
        std::optional<SearchResult::Destination> destination;
        std::string snippetSource;
        std::vector<std::string> snippetWords;
    };
    const auto& entries = index.entries();
    std::vector<Candidate> candidates;
    // The key is the exact list, order and duplicates included. The map's sorted keys also fix the
    // order in which message candidates are added, which the stable sort keeps between equal
    // dates.
    std::map<std::vector<std::string>, std::vector<std::pair<std::size_t, SearchIndex::Match>>>
        setAside;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SearchIndex::Entry& entry = entries[i];
        SearchIndex::Match found = SearchIndex::match(words, entry.foldedTitle);
        if (found.missing.empty()) {
            candidates.push_back(
                {*SearchIndex::titleRank(words, entry.foldedTitle), i, found.found, {}, {}, {}});
        } else if (entry.kind == Kind::conversation) {
            setAside[found.missing].emplace_back(i, found);
        } else {
            for (std::size_t b = 0; b < entry.body.size(); ++b) {
                // One body text must hold all the missing words; words spread over two texts of
                // the same entry are no match.
                const bool all = std::all_of(
                    found.missing.begin(), found.missing.end(), [&](const std::string& word) {
                        const std::string folded = FoldedText::fold(word);
                        // A word that folds to nothing counts as absent, since finding an empty
                        // string would succeed in every text.
                        return !folded.empty() &&
                               entry.foldedBody[b].find(folded) != std::string::npos;
                    });
                if (all) {
                    candidates.push_back({3, i, found.found, {}, entry.body[b], found.missing});
                    // The first text that fits is used, so an entry yields one candidate at most.
                    break;
                }
            }
        }
    }
    if (store) {
        for (auto& [key, asides] : setAside) {
            std::vector<SaidMatch> hits;
            try {
                hits = store->searchSaid(key);
            } catch (...) {
                // A failed query loses the conversations of this list alone; title and body
                // candidates are kept.
                continue;
            }
            std::unordered_map<std::string, const SaidMatch*> byConversation;
            // emplace keeps the first hit if a conversation comes back more than once. The
            // pointers hold because `hits` is not changed while they are in use.
            for (const SaidMatch& hit : hits)
                byConversation.emplace(hit.conversationID, &hit);
            for (auto& [i, found] : asides) {
                const auto& conversation =
                    std::get<SearchResult::ConversationDestination>(entries[i].destination)
                        .conversation;
                const auto hit = byConversation.find(conversation);
                if (hit != byConversation.end())
                    candidates.push_back(
                        {3, i, found.found,
                         SearchResult::MessageDestination{conversation, hit->second->itemID, key},
                         hit->second->text, key});
            }
        }
    }
    std::vector<SearchResult> results;
    for (Kind kind : SearchResult::allKinds) {
        std::vector<const Candidate*> ofKind;
        for (const Candidate& candidate : candidates)
            if (entries[candidate.entry].kind == kind)
                ofKind.push_back(&candidate);
        // Stable, so candidates equal in rank and date stay in the order they were found.
        std::stable_sort(ofKind.begin(), ofKind.end(), [&](const Candidate* a, const Candidate* b) {
            if (a->rank != b->rank)
                return a->rank < b->rank;
            return entries[a->entry].date > entries[b->entry].date;
        });
        // The limit applies to each kind apart, after sorting, so what is cut is the worst ranked
        // and then the oldest.
        ofKind.resize(std::min(ofKind.size(), SearchIndex::kPerKind));
        for (const Candidate* candidate : ofKind) {
            const SearchIndex::Entry& entry = entries[candidate->entry];
            SearchResult result{kind,
                                candidate->destination.value_or(entry.destination),
                                entry.title,
                                entry.detail,
                                candidate->titleMatches,
                                {}};
            if (candidate->rank == 3) {
                auto [subtitle, ranges] =
                    SearchIndex::snippet(candidate->snippetSource, candidate->snippetWords);
                result.subtitle = std::move(subtitle);
                result.subtitleMatches = std::move(ranges);
            }
            results.push_back(std::move(result));
        }
    }
    return results;
}

} // namespace tollin::test
