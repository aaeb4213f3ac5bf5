#pragma once

#include "FoldedText.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollin {

// A file or folder of a conversation's project offered after "@": its path relative to the
// project folder it was found in, with no leading or trailing "/"; paths from the second and later
// folders begin with that folder's name and "/".
struct MentionCandidate {
    std::string path;
    bool isDirectory = false;

    bool operator==(const MentionCandidate&) const = default;
};

// The token under the composer's caret that can be completed: a "/" command at the very start of
// the message or an "@" reference to a project file. Texts are UTF-8; every offset counts
// characters (extended grapheme clusters) as the person sees them, so a view converts its caret
// with `characterOffset` and the returned caret with `utf16Offset` (Text.h).
struct Completion {
    enum class Kind { command, file };

    Kind kind = Kind::command;
    std::string query;    // between the trigger character and the caret, possibly empty
    CharacterRange range; // from the trigger character up to the caret

    bool operator==(const Completion&) const = default;

    // The token that ends at the caret, or none (also for a caret past the end).
    static std::optional<Completion> find(std::string_view text, std::size_t caret);

    // The text with this token replaced by the replacement, and a space after it when
    // `spaceFollows` (taking over a space already there rather than doubling it); and the caret,
    // right after what was inserted. A range reaching past the text is cut at its end.
    std::pair<std::string, std::size_t> inserting(std::string_view replacement, bool spaceFollows,
                                                  std::string_view text) const;

    // At most `limit` candidates, best first. An empty query offers the top level (paths without
    // "/"), folders first, in a file manager's order; any other query keeps the paths that hold
    // its characters in order, by score, then shorter paths, then code point order.
    static std::vector<MentionCandidate> rank(const std::vector<MentionCandidate>& candidates,
                                              std::string_view query, std::size_t limit);

    // How well a path matches a lower-cased, non-empty query; none when the query's characters
    // do not all occur in the path in order.
    static std::optional<int> score(std::string_view path, std::string_view loweredQuery);
};

} // namespace tollin
